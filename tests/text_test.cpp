// Text that is printed to a terminal: control characters and stray bytes made visible.
#include "core/times.h"
#include "text/text.h"

#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

// Input bytes and the exact text expected from printable(); the raw strings in the tables hold a
// literal backslash, not an escape.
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
        {"csi\xc2\x9b"
         "2J",
         R"(csi\u009b2J)"},
        {"\xc2\x9f\xc2\x85", R"(\u009f\u0085)"},
    });
}

// Each byte of a broken sequence is escaped by itself, and reading resumes at the next possible
// start: E2 82 lacks its third byte and gives two escapes, while the C3 A9 after it is still read
// as é.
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

// Backslashes are not doubled, so text that already spells \x1b passes through as it is. U+00A0 is
// the first character after the C1 range and must not be escaped.
TEST(Printable, other_text_is_unchanged)
{
    for (const std::string text : {"Lender A ~!", R"(C:\dir\x1b \u009b)", "\xc2\xa0 nbsp", "Ångström é",
                                   "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x98\x80", ""})
        EXPECT_EQ(printable(text), text);
}

// Columns differ from both bytes and characters: four ideographs take 8 columns, while "e" with a
// combining accent takes 1. Sequences that a terminal may draw as one picture are still added up,
// so two joined emoji count 2 + 0 + 2 = 4.
TEST(DisplayWidth, counts_the_columns_a_terminal_gives_each_character)
{
    struct width_case {
        const char* what;
        std::string text;
        std::size_t columns;
    };
    const width_case cases[] = {
        {"ASCII", "Alan Turing", 11},
        {"Latin, Greek, Cyrillic", "Ærø Ωμέγα Жук", 13},
        {"Hebrew", "שלום עולם", 9},
        {"CJK ideographs and kana", "山田太郎", 8},
        {"Hangul syllables", "한국어", 6},
        {"Hangul from jamo: the vowel and final join the leading consonant", "\u1112\u1161\u11ab", 2},
        {"ideographic space", "\u3000", 2},
        {"fullwidth Latin", "ＡＢＣ", 6},
        {"halfwidth katakana", "ｶﾀｶﾅ", 4},
        {"ideograph of plane 2", "\U00020BB7", 2},
        {"plane 3, not yet assigned, wide by default", "\U0003FFFD", 2},
        {"emoji", "😀😀 Grace", 10},
        {"combining accents", "Rene\u0301 Noe\u0308l", 9},
        {"enclosing mark", "1\u20e3", 1},
        {"spacing mark keeps its column", "\u0915\u093f", 2},
        {"marks between wide characters", "\u304b\u3099", 2},
        {"zero-width joiner sequence: each emoji counts", "\U0001F469\u200D\U0001F4BB", 4},
        {"flag: two regional indicators", "\U0001F1EF\U0001F1F5", 4},
        {"variation selectors", "\u2764\uFE0F \u845B\U000E0100 a\uFE00", 6},
        {"text-presentation emoji", "\u263A\u2764", 2},
        {"format characters", "a\u200B\u200E\u2060\u2064\uFEFFb", 2},
        {"soft hyphen shows", "co\u00ADop", 5},
        {"ambiguous width is narrow", "±§°", 3},
        {"controls take no column", "a\x1b\tb\u0085", 2},
        {"each stray byte one column",
         "ab\xff\xe2\x82"
         "c",
         6},
        {"surrogate as UTF-8 is three stray bytes", "\xed\xa0\x80", 3},
        {"empty", "", 0},
    };
    // The streamed name identifies the failing row, as many of the texts are hard to tell apart in
    // a log.
    for (const auto& test : cases)
        EXPECT_EQ(display_width(test.text), test.columns) << test.what;
}

// The field is 8 columns wide. "山田" fills 4 and gets 4 blanks, "e" with its accent fills 1 and
// gets 7, and the seven ideographs fill 14 and come back whole rather than cut.
TEST(DisplayWidth, pads_to_columns_and_leaves_wider_text_whole)
{
    struct pad_case {
        std::string text;
        std::string right;
        std::string left;
    };
    const pad_case cases[] = {
        {"Alan", "Alan    ", "    Alan"},
        {"山田", "山田    ", "    山田"},
        {"e\u0301", "e\u0301       ", "       e\u0301"},
        {"ＡＢＣＤ", "ＡＢＣＤ", "ＡＢＣＤ"},
        {"東京都千代田区", "東京都千代田区", "東京都千代田区"},
        {"😀x", "😀x     ", "     😀x"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(pad_right(test.text, 8), test.right) << test.text;
        EXPECT_EQ(pad_left(test.text, 8), test.left) << test.text;
    }
    // What is printed is measured: each escape is four narrow columns.
    EXPECT_EQ(pad_right(printable("名\x1b"), 8), "名\\x1b  ");
}

TEST(CalendarFields, agree_with_the_system_calendar_far_beyond_what_windows_local_time_covers)
{
    // Leap days, century rules, the epoch's neighbours, negative times and far years.
    std::vector<long long> times = {0,           1,           -1,         -86400,       951782400,
                                    951868800,   4107542399,  4107542400, -62135596800, 99999999999,
                                    32535215999, 32535216000, -2208988801};
    // A fixed seed makes each run check the same times, so a failure can be repeated.
    std::mt19937_64 random(20261214);
    // The draws cover -200000000000 to 199999999999 seconds, about 6,300 years on either side of
    // 1970.
    for (int i = 0; i < 20000; ++i)
        times.push_back(static_cast<long long>(random() % 400000000000ULL) - 200000000000LL);
    for (const long long seconds : times) {
        // Names the time in each failure message, which would otherwise show only the two field
        // lists.
        SCOPED_TRACE(seconds);
        const std::time_t time = static_cast<std::time_t>(seconds);
        std::tm expected{};
        ASSERT_NE(gmtime_r(&time, &expected), nullptr);
        std::tm fields{};
        ASSERT_TRUE(calendar_fields(seconds, fields));
        // The year is compared as std::tm holds it, counted from 1900; day of the year and the
        // daylight saving flag are left out.
        EXPECT_EQ(std::vector<int>({fields.tm_year, fields.tm_mon, fields.tm_mday, fields.tm_wday, fields.tm_hour,
                                    fields.tm_min, fields.tm_sec}),
                  std::vector<int>({expected.tm_year, expected.tm_mon, expected.tm_mday, expected.tm_wday,
                                    expected.tm_hour, expected.tm_min, expected.tm_sec}));
    }
    std::tm fields{};
    // That many seconds make some 285 billion years, far more than the int in tm_year can count.
    EXPECT_FALSE(calendar_fields(9000000000000000000LL, fields)) << "a year past what a std::tm holds";
}
