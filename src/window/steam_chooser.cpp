// The Steam directory choice: where it starts, what it says and accepts, and the Qt dialogs it shows.
#include "window/steam_chooser.h"

#include "core/controller.h"
#include "core/host_system.h"
#include "window/message_box.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string steam_chooser_start()
{
    for (const std::string& directory : usual_steam_directories())
        if (QFileInfo(QString::fromStdString(directory)).isDir())
            return directory;
    if (const std::string parent = usual_steam_parent_directory();
        !parent.empty() && QFileInfo(QString::fromStdString(parent)).isDir())
        return parent;
    return QDir::homePath().toStdString();
}

std::unique_ptr<QFileDialog> make_steam_directory_dialog(const std::string& start)
{
    auto dialog = std::make_unique<QFileDialog>(nullptr, "Choose Steam's folder", QString::fromStdString(start));
    // ShowDirsOnly after the file mode, which clears it.
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // Qt's own dialog: Steam lives below hidden folders such as ~/.steam, and the row of file
    // types would only say "Directories". A platform's dialog has its own ways.
    dialog->setFilter(dialog->filter() | QDir::Hidden);
    // Qt's own says "Directory:", Wine's folder picker "File name:".
    dialog->setLabelText(QFileDialog::FileName, "Folder:");
    for (const char* row : {"fileTypeLabel", "fileTypeCombo"})
        if (auto* widget = dialog->findChild<QWidget*>(row))
            widget->hide();
    return dialog;
}

steam_chooser qt_steam_chooser()
{
    return {
        [](const std::string& text) {
            return make_message_box(QMessageBox::Information, text, QMessageBox::Ok | QMessageBox::Cancel)->exec() ==
                   QMessageBox::Ok;
        },
        [](const std::string& start) {
            auto dialog = make_steam_directory_dialog(start);
            if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
                return std::string();
            return dialog->selectedFiles().constFirst().toStdString();
        },
        [](const std::string& text) { make_message_box(QMessageBox::Warning, text)->exec(); }};
}

void choose_steam_directory(zel_virura& zel, const steam_chooser& chooser)
{
    const auto executable = fs::u8path(zel.steam_exe).filename().u8string();
    const auto which_folder =
        "Choose the folder that holds " + executable + ", usually " + platform_steam.usual_directory_hint + ".";
    const auto cancelled = [&executable] {
        return setup_error("zel-select needs Steam's folder, the one that holds " + executable +
                           "; none was chosen, and nothing was changed.\n");
    };
    if (!chooser.explain("Steam was not found where zel-select looked.\n" + which_folder))
        throw cancelled();
    auto start = steam_chooser_start();
    for (;;) {
        auto directory = chooser.ask_for_directory(start);
        if (directory.empty())
            throw cancelled();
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
        chooser.show_message("There is no " + executable + " in " + shown + ".\n" + which_folder);
        // A wrong choice is often one level off: come back where the person was.
        start = directory;
    }
}
