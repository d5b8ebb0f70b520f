// Text that is printed to a terminal: control characters and stray bytes made visible.
#include "zel-virura/text.h"

#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <string>
#include <vector>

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

TEST(CalendarFields, agree_with_the_system_calendar_far_beyond_what_windows_local_time_covers)
{
    // Leap days, century rules, the epoch's neighbours, negative times and far years.
    std::vector<long long> times = {0,           1,           -1,          -86400,      951782400,
                                    951868800,   4107542399,  4107542400,  -62135596800,
                                    99999999999, 32535215999, 32535216000, -2208988801};
    std::mt19937_64 random(20261214);
    for (int i = 0; i < 20000; ++i)
        times.push_back(static_cast<long long>(random() % 400000000000ULL) - 200000000000LL);
    for (const long long seconds : times) {
        SCOPED_TRACE(seconds);
        const std::time_t time = static_cast<std::time_t>(seconds);
        std::tm expected{};
        ASSERT_NE(gmtime_r(&time, &expected), nullptr);
        std::tm fields{};
        ASSERT_TRUE(calendar_fields(seconds, fields));
        EXPECT_EQ(std::vector<int>({fields.tm_year, fields.tm_mon, fields.tm_mday, fields.tm_wday, fields.tm_hour,
                                    fields.tm_min, fields.tm_sec}),
                  std::vector<int>({expected.tm_year, expected.tm_mon, expected.tm_mday, expected.tm_wday,
                                    expected.tm_hour, expected.tm_min, expected.tm_sec}));
    }
    std::tm fields{};
    EXPECT_FALSE(calendar_fields(9000000000000000000LL, fields)) << "a year past what a std::tm holds";
}
