// The Steam directory choice: where it starts, what it accepts, and the Qt dialogs it shows.
#include "window/steam_chooser.h"

#include "zel-virura/platform.h"
#include "zel-virura/zel-virura.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const char* const dialog_title = "Please select Steam directory";

}  // namespace

std::string steam_chooser_start()
{
    for (const std::string& directory : usual_steam_directories())
        if (QFileInfo(QString::fromStdString(directory)).isDir())
            return directory;
    return QDir::homePath().toStdString();
}

std::unique_ptr<QFileDialog> make_steam_directory_dialog(const std::string& start)
{
    auto dialog = std::make_unique<QFileDialog>(nullptr, dialog_title);
    // Before the options: setting the file mode clears ShowDirsOnly.
    dialog->setFileMode(QFileDialog::Directory);
    // Native dialogs may ignore QDir::Hidden, and Steam lives below hidden folders such as ~/.steam.
    dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    dialog->setFilter(dialog->filter() | QDir::Hidden);
    dialog->setDirectory(QString::fromStdString(start));
    return dialog;
}

steam_chooser qt_steam_chooser()
{
    return {[](const std::string& start) {
                auto dialog = make_steam_directory_dialog(start);
                if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
                    return std::string();
                return dialog->selectedFiles().constFirst().toStdString();
            },
            [](const std::string& text) { QMessageBox::warning(nullptr, dialog_title, QString::fromStdString(text)); }};
}

void choose_steam_directory(zel_virura& zel, const steam_chooser& chooser)
{
    const auto executable = fs::u8path(zel.steam_exe).filename().u8string();
    auto start = steam_chooser_start();
    for (;;) {
        auto directory = chooser.ask_for_directory(start);
        if (directory.empty())
            throw setup_error("zel-select needs Steam's folder, the one that holds " + executable +
                              "; none was chosen, and nothing was changed.\n");
        std::error_code error;
        if (fs::is_regular_file(fs::u8path(directory) / fs::u8path(executable), error)) {
            // Stored as a person would write it here: "dir", not "dir/" (a root stays as it is),
            // with the platform's separators.
            zel.set_steam_directory(
                QDir::toNativeSeparators(QDir::cleanPath(QString::fromStdString(directory))).toStdString());
            zel.save_steam_directories();
            return;
        }
        auto shown = QDir::toNativeSeparators(QString::fromStdString(directory)).toStdString();
        chooser.show_message("There is no " + executable + " in " + shown + ".\nChoose the folder that holds " +
                             executable + ", usually " + platform_steam.usual_directory_hint + ".");
        // A wrong choice is often one level off: come back where the person was.
        start = directory;
    }
}
