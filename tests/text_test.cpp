// Text that is printed to a terminal: control characters and stray bytes made visible.
#include "zel-virura/text.h"

#include <gtest/gtest.h>

namespace {

struct text_case {
    std::string input;
    std::string printed;
};

void expect_printed(const std::vector<text_case>& cases)
{
    for (const auto& test : cases)
        EXPECT_EQ(printable(test.input), test.printed);
}

}  // namespace

TEST(Printable, control_characters_become_escapes)
{
    expect_printed({
        {std::string("a\0b", 3), R"(a\x00b)"},
        {"\x1b[2J\x1b[H", R"(\x1b[2J\x1b[H)"},
        {"\t\r\n\x1f", R"(\x09\x0d\x0a\x1f)"},
        {"del\x7f", R"(del\x7f)"},
        {"\xc2\x80", R"(\u0080)"},
        {"csi\xc2\x9b" "2J", R"(csi\u009b2J)"},
        {"\xc2\x9f\xc2\x85", R"(\u009f\u0085)"},
    });
}

TEST(Printable, bytes_that_are_not_utf8_become_byte_escapes)
{
    expect_printed({
        {"\x9b", R"(\x9b)"},
        {"caf\xe9", R"(caf\xe9)"},
        {"\xff\xfe", R"(\xff\xfe)"},
        {"end\xc3", R"(end\xc3)"},
        {"\xe2\x82 next", R"(\xe2\x82 next)"},
        {"\xe2\x82\xc3\xa9", R"(\xe2\x82é)"},
        // Overlong forms and surrogates would hide a control character or a raw C1 byte.
        {"\xc0\x9b", R"(\xc0\x9b)"},
        {"\xe0\x82\x9b", R"(\xe0\x82\x9b)"},
        {"\xed\xa0\x80", R"(\xed\xa0\x80)"},
        {"\xf4\x90\x80\x80", R"(\xf4\x90\x80\x80)"},
    });
}

TEST(Printable, other_text_is_unchanged)
{
    for (const std::string text : {"Lender A ~!", R"(C:\dir\x1b \u009b)", "\xc2\xa0 nbsp", "Ångström é",
                                   "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x98\x80", ""})
        EXPECT_EQ(printable(text), text);
}
