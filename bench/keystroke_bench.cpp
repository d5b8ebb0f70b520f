// Times the window's "Find a game" field at each keystroke, as the person waits for it: from the
// key event to the list of matches refilled, and then painted. Run in a zel-select working
// directory whose settings name a Steam tree (as scripts/bench-keystrokes.sh sets it up), on
// Qt's offscreen platform:
//
//   keystroke_bench   opens the window, waits until the caches are read, types 20 names of the
//                     app cache one character at a time into the field (the names that
//                     game_index_bench types), emptying it between names, and prints the
//                     median, 90th percentile and worst of the keystrokes, beside those of
//                     `find` alone for the same texts
#include "binvdf/binvdf.h"
#include "core/controller.h"
#include "core/game_index.h"
#include "text/name_search.h"
#include "window/game_search.h"
#include "window/window.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QObject>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// The most apps the window's list shows, which it asks find for.
constexpr std::size_t listed_apps = 10;
constexpr std::size_t typed_names = 20;

double milliseconds_between(clock_type::time_point start, clock_type::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

/// The value below which `share` of `values` lie (nearest rank).
double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

void print_times(const char* what, const std::vector<double>& times)
{
    std::printf("  %-36s median %6.2f ms, 90th percentile %6.2f ms, worst %6.2f ms\n", what, percentile(times, 0.5),
                percentile(times, 0.9), percentile(times, 1.0));
}

/// Notes each paint of the list's rows.
class paint_watch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

/// The names that game_index_bench types: spread over the app cache, in lower case and without
/// the signs that are not on a keyboard, as a person types them.
std::vector<QString> names_to_type(const std::string& steam_data)
{
    std::ostringstream ignored;
    const binvdf::app_listing listing = binvdf::list_apps(steam_data + "/appcache/appinfo.vdf", ignored);
    std::vector<QString> names;
    for (std::size_t i = 0; i < typed_names && !listing.named.empty(); ++i)
        names.push_back(
            QString::fromStdString(search_form(listing.name((i * 2 + 1) * listing.named.size() / (2 * typed_names)))));
    return names;
}

/// Runs the event loop until `done` or `seconds` have passed; false then.
template <typename Done>
bool wait_until(Done done, int seconds)
{
    const auto deadline = clock_type::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (clock_type::now() > deadline)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

/// The key event that typing `character` sends, key code and text.
QKeyEvent key_event(QEvent::Type type, const QString& character)
{
    const QChar first = character.at(0);
    const int key =
        character.size() == 1 && first.unicode() < 0x80 ? first.toUpper().unicode() : static_cast<int>(Qt::Key_unknown);
    return QKeyEvent(type, key, Qt::NoModifier, character);
}

int bench()
{
    zel_virura zel(file_access::read_only);
    zel.read_shares_and_names();
    const std::string steam_data = zel.steam_data_directory();
    const std::vector<QString> names = names_to_type(steam_data);
    // find's own share: the same texts asked of an index of this process's own.
    std::ostringstream diagnostics;
    const game_index index = game_index::read(zel.share, steam_data, diagnostics);

    MainProgram window(zel);
    auto* search = window.findChild<game_search*>("gameSearch");
    auto* list = window.findChild<QListWidget*>("gameSearchList");
    if (!search || !list)
        throw std::runtime_error("the window has no game search");
    QLineEdit* field = search->field;
    bool ready = false;
    QObject::connect(search, &game_search::ready, [&ready] { ready = true; });
    window.show();
    QApplication::setActiveWindow(&window);
    if (!wait_until([&ready] { return ready; }, 60))
        throw std::runtime_error("the caches were not read within a minute");
    field->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();

    paint_watch rows;
    list->viewport()->installEventFilter(&rows);
    std::vector<double> handled, painted, found;
    std::size_t most_rows = 0;
    QString slowest;
    for (const QString& name : names) {
        for (int at = 0; at < name.size();) {
            // A character outside the basic plane is one key, two UTF-16 units.
            const int units = name.at(at).isHighSurrogate() && at + 1 < name.size() ? 2 : 1;
            const QString character = name.mid(at, units);
            at += units;
            QKeyEvent press = key_event(QEvent::KeyPress, character);
            QKeyEvent release = key_event(QEvent::KeyRelease, character);
            rows.painted = false;
            const auto start = clock_type::now();
            QApplication::sendEvent(field, &press);
            const auto refilled = clock_type::now();
            if (!wait_until([&rows] { return rows.painted; }, 5))
                throw std::runtime_error("the list was not painted after '" + field->text().toStdString() + "'");
            const auto shown = clock_type::now();
            QApplication::sendEvent(field, &release);
            if (!list->isVisible())
                throw std::runtime_error("no list shows for '" + field->text().toStdString() + "'");
            most_rows = std::max(most_rows, static_cast<std::size_t>(list->count()));
            handled.push_back(milliseconds_between(start, refilled));
            painted.push_back(milliseconds_between(start, shown));
            if (painted.back() >= *std::max_element(painted.begin(), painted.end()))
                slowest = field->text();

            const std::string typed = field->text().toStdString();
            const auto asked = clock_type::now();
            const game_index::found matches = index.find(typed, listed_apps);
            found.push_back(milliseconds_between(asked, clock_type::now()));
            static_cast<void>(matches);
        }
        if (field->text() != name)
            throw std::runtime_error("the field holds '" + field->text().toStdString() + "', not '" +
                                     name.toStdString() + "'");
        field->clear();
        QApplication::processEvents();
    }
    window.close();

    std::printf("  %zu keystrokes, %zu names typed, up to %zu rows listed, %zu apps in the index\n", painted.size(),
                names.size(), most_rows, index.app_count());
    print_times("key event to list painted:", painted);
    std::printf("  %-36s '%s'\n", "slowest after:", slowest.toStdString().c_str());
    print_times("key event to list refilled:", handled);
    print_times("find alone, same texts:", found);
    const auto total = [](const std::vector<double>& times) {
        return std::accumulate(times.begin(), times.end(), 0.0);
    };
    std::printf("  find's share of the time waited: %.0f %% (aim: at most 16 ms a keystroke)\n",
                100 * total(found) / total(painted));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    try {
        if (argc > 1)
            throw std::runtime_error(std::string("unknown option ") + argv[1]);
        return bench();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "keystroke_bench: %s\n", error.what());
        return 1;
    }
}
