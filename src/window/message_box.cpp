#include "window/message_box.h"

#include <QStringList>

namespace {

// About what a message box is wide before it would wrap its text itself.
constexpr int line_length = 60;

/// Whether `word` is an ordinary lower-case word, which may start a sentence with a capital.
bool is_plain_word(const QString& word)
{
    if (word.isEmpty())
        return false;
    for (QChar character : word)
        if (!character.isLower())
            return false;
    return true;
}

}  // namespace

QString message_box_lines(const std::string& text)
{
    QString whole = QString::fromStdString(text).trimmed();
    if (is_plain_word(whole.section(' ', 0, 0).section('\n', 0, 0)))
        whole[0] = whole[0].toUpper();

    QStringList lines;
    for (const QString& paragraph : whole.split('\n')) {
        QString line;
        for (const QString& word : paragraph.split(' ', Qt::SkipEmptyParts)) {
            if (!line.isEmpty() && line.size() + 1 + word.size() > line_length) {
                lines << line;
                line.clear();
            }
            line += (line.isEmpty() ? "" : " ") + word;
        }
        lines << line;
    }
    return lines.join('\n');
}

std::unique_ptr<QMessageBox> make_message_box(QMessageBox::Icon icon, const std::string& text,
                                              QMessageBox::StandardButtons buttons)
{
    // Qt breaks a line that is too long for the box wherever the rules of line breaking allow,
    // after a "/" or a "-" in a path too: lines that may not break make the box as wide as the
    // longest instead.
    auto box = std::make_unique<QMessageBox>(
        icon, "ZEL select", "<div style=\"white-space: pre\">" + message_box_lines(text).toHtmlEscaped() + "</div>",
        buttons);
    box->setTextFormat(Qt::RichText);
    return box;
}
