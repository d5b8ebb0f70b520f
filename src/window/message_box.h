// The window's message boxes: titled as the window is, in sentence case, with their lines
// broken only between words, so that a path always stands whole.
#pragma once

#include <QMessageBox>
#include <QString>

#include <memory>
#include <string>

/// `text` as a message box shows it: the first letter capitalised where the text starts with
/// an ordinary word (not a file name or a program's name), and each line broken at blanks
/// into lines of at most about 60 characters; a longer word (a path) keeps a line of its own.
QString message_box_lines(const std::string& text);

/// A message box without a parent, titled "ZEL select", that shows `text` as
/// message_box_lines() breaks it, with lines that never break again inside a word.
std::unique_ptr<QMessageBox> make_message_box(QMessageBox::Icon icon, const std::string& text,
                                              QMessageBox::StandardButtons buttons = QMessageBox::Ok);
