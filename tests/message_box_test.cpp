// The window's message boxes: their title, sentence case, and lines that break only between
// words, so that a path stands whole however long it is.
#include "window/message_box.h"

#include <QLabel>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(MessageBox, first_word_capitalised_and_lines_broken_at_blanks)
{
    const std::string long_path = "/home/someone/.var/app/com.valvesoftware.Steam/.local/share/zel-select-portable";
    struct test_case {
        std::string text;
        std::string shown;
    };
    const std::vector<test_case> cases = {
        {"another zel-select run, perhaps its window, holds these files (/tmp/zel-test-688106794/Steam/zel/select); "
         "try again when it has ended",
         "Another zel-select run, perhaps its window, holds these\nfiles (/tmp/zel-test-688106794/Steam/zel/select); "
         "try again\nwhen it has ended"},
        {"another zel-select run holds these files (" + long_path + "); try again",
         "Another zel-select run holds these files\n(" + long_path + ");\ntry again"},
        // A file's or the program's name starts the text as it is.
        {"zel-settings.json: \"order\" must be a list of texts",
         "zel-settings.json: \"order\" must be a list of texts"},
        {"zel-select needs Steam's folder, the one that holds steam.sh; none was chosen, and nothing was changed.\n",
         "zel-select needs Steam's folder, the one that holds\nsteam.sh; none was chosen, and nothing was changed."},
        {"../../steam/config/config.vdf: line 3: key \"AuthorizedDevice\" has no value",
         "../../steam/config/config.vdf: line 3: key\n\"AuthorizedDevice\" has no value"},
        // Lines of their own stay so.
        {"Can't find /x/config.vdf\nYou might need to edit /x/zel-settings.json", "Can't find /x/config.vdf\nYou might "
                                                                                  "need to edit /x/zel-settings.json"},
        {"this Steam configuration holds no family-sharing authorisations",
         "This Steam configuration holds no family-sharing\nauthorisations"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(message_box_lines(test.text).toStdString(), test.shown) << test.text;
}

TEST(MessageBox, titled_as_the_window_and_as_wide_as_its_longest_path)
{
    const QString path = "/home/someone/.var/app/com.valvesoftware.Steam/data/zel-select-portable";
    auto box = make_message_box(QMessageBox::Critical, "another zel-select run holds these files (" +
                                                           path.toStdString() + "); try again when it has ended");
    EXPECT_EQ(box->windowTitle(), "ZEL select");
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    box->show();
    QTest::qWait(50);
    auto* label = box->findChild<QLabel*>("qt_msgbox_label");
    ASSERT_NE(label, nullptr);
    // Wider than the box would be on its own: a path broken after one of its "/" would not need it.
    const int path_width = label->fontMetrics().horizontalAdvance("(" + path + ");");
    EXPECT_GT(path_width, 500);
    EXPECT_GE(label->width(), path_width);
    EXPECT_LE(label->heightForWidth(label->width()), label->fontMetrics().lineSpacing() * 4)
        << "three lines at most, none broken inside the path";
}

}  // namespace
