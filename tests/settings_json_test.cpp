#include "core/settings_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct dump_case {
    const char* name;
    const char* input;     // JSON text of the record
    const char* expected;  // the text the settings file must hold for it
};

// The expected texts are the output of the reference writer whose files the program reads and
// writes (indent 4, sorted keys, ASCII only), produced once and kept here as data.
const std::vector<dump_case> dump_cases = {
    {"defaults of a new file",
     R"json({"steampath": "../..", "steampath2": "../../steam", "order": [], "namecache": {"time": 0, "content": {}, "fallback": {}}, "autoquit": false, "autostart": false, "autorestart": false})json",
     R"json({
    "autoquit": false,
    "autorestart": false,
    "autostart": false,
    "namecache": {
        "content": {},
        "fallback": {},
        "time": 0
    },
    "order": [],
    "steampath": "../..",
    "steampath2": "../../steam"
})json"},
    {"a record after names were gathered",
     R"json({"steampath": "/home/user/.steam", "steampath2": "/home/user/.steam/steam", "order": ["99", "100", "76561198000000001"], "namecache": {"time": 1765700000.123456, "content": {"99": "Ann", "100": "Bob"}, "fallback": {"99": "Ann", "100": "Bob", "76561198000000001": "Unknown Lender"}}, "autoquit": true, "autostart": false, "autorestart": true})json",
     R"json({
    "autoquit": true,
    "autorestart": true,
    "autostart": false,
    "namecache": {
        "content": {
            "100": "Bob",
            "99": "Ann"
        },
        "fallback": {
            "100": "Bob",
            "76561198000000001": "Unknown Lender",
            "99": "Ann"
        },
        "time": 1765700000.123456
    },
    "order": [
        "99",
        "100",
        "76561198000000001"
    ],
    "steampath": "/home/user/.steam",
    "steampath2": "/home/user/.steam/steam"
})json"},
    {"non-ASCII names",
     R"json({"content": {"1": "Zo\u00eb \u00c5ngstr\u00f6m", "2": "\u65e5\u672c\u8a9e", "3": "\u041f\u0440\u0438\u0432\u0435\u0442"}})json",
     R"json({
    "content": {
        "1": "Zo\u00eb \u00c5ngstr\u00f6m",
        "2": "\u65e5\u672c\u8a9e",
        "3": "\u041f\u0440\u0438\u0432\u0435\u0442"
    }
})json"},
    {"characters outside the BMP as surrogate pairs",
     R"json({"name": "\ud83d\ude00 and \ud834\udd1e", "\ud83c\udfae": "key"})json",
     R"json({
    "name": "\ud83d\ude00 and \ud834\udd1e",
    "\ud83c\udfae": "key"
})json"},
    {"floats in their shortest round-trip form",
     R"json([1765700000.123456, 0.1, 1e16, 1e-5, 1000000000000000.0, 123.0, 0.0, -0.0, 1.5e-05, 0.0001, 0.00012345, 1e22, 1.7976931348623157e308, 5e-324, 2.5, -3.75, 0.30000000000000004, 100.0, 1e100, 12345.678, 9999999999999998.0, 123456789012345680000.0, -1e-7, 1.2345e-300])json",
     R"json([
    1765700000.123456,
    0.1,
    1e+16,
    1e-05,
    1000000000000000.0,
    123.0,
    0.0,
    -0.0,
    1.5e-05,
    0.0001,
    0.00012345,
    1e+22,
    1.7976931348623157e+308,
    5e-324,
    2.5,
    -3.75,
    0.30000000000000004,
    100.0,
    1e+100,
    12345.678,
    9999999999999998.0,
    1.2345678901234568e+20,
    -1e-07,
    1.2345e-300
])json"},
    {"integers", R"json([0, -1, 42, 9007199254740993, 18446744073709551615, -9223372036854775808])json",
     R"json([
    0,
    -1,
    42,
    9007199254740993,
    18446744073709551615,
    -9223372036854775808
])json"},
    {"nested empty containers", R"json({"a": {}, "b": [], "c": [[], {}, [[]], [{}]], "d": {"e": {"f": {}}}})json",
     R"json({
    "a": {},
    "b": [],
    "c": [
        [],
        {},
        [
            []
        ],
        [
            {}
        ]
    ],
    "d": {
        "e": {
            "f": {}
        }
    }
})json"},
    {"extra unknown keys of every type",
     R"json({"order": [], "zz_extra": {"list": [1, "two", null, true, false, {"k": "v"}]}, "another": null, "flag": true, "Zcapital": "upper case sorts first"})json",
     R"json({
    "Zcapital": "upper case sorts first",
    "another": null,
    "flag": true,
    "order": [],
    "zz_extra": {
        "list": [
            1,
            "two",
            null,
            true,
            false,
            {
                "k": "v"
            }
        ]
    }
})json"},
    {"control characters and quotes in texts",
     R"json({"text": "quote \" backslash \\ slash / nl \n cr \r tab \t bs \b ff \f nul \u0000 bell \u0007 esc \u001b us \u001f del \u007f c1 \u0085 nbsp \u00a0 bom \ufeff ls \u2028 end", "\"quoted\" \\ key\n": 1})json",
     R"json({
    "\"quoted\" \\ key\n": 1,
    "text": "quote \" backslash \\ slash / nl \n cr \r tab \t bs \b ff \f nul \u0000 bell \u0007 esc \u001b us \u001f del \u007f c1 \u0085 nbsp \u00a0 bom \ufeff ls \u2028 end"
})json"},
    {"keys sorted by code point",
     R"json({"b": 1, "a": 2, "B": 3, "10": 4, "9": 5, "100": 6, "\u00e9": 7, "z": 8, "\u00e4": 9, "\u65e5": 10, "\ud83d\ude00": 11, "\uff01": 12, "": 13, " ": 14, "~": 15})json",
     R"json({
    "": 13,
    " ": 14,
    "10": 4,
    "100": 6,
    "9": 5,
    "B": 3,
    "a": 2,
    "b": 1,
    "z": 8,
    "~": 15,
    "\u00e4": 9,
    "\u00e9": 7,
    "\u65e5": 10,
    "\uff01": 12,
    "\ud83d\ude00": 11
})json"},
    {"a top-level text", R"json("just text")json", R"json("just text")json"},
    {"a top-level number", R"json(12.5)json", R"json(12.5)json"},
    {"top-level empty list", R"json([])json", R"json([])json"},
    {"top-level empty object", R"json({})json", R"json({})json"},
    {"top-level null", R"json(null)json", R"json(null)json"},
};

TEST(SettingsJson, writes_each_record_as_the_reference_text)
{
    for (const auto& test : dump_cases) {
        SCOPED_TRACE(test.name);
        auto record = nlohmann::json::parse(test.input);
        EXPECT_EQ(dump_settings_json(record), test.expected);
        EXPECT_EQ(nlohmann::json::parse(test.expected), record) << "the text does not read back to the record";
    }
}

TEST(SettingsJson, ends_lines_with_the_given_line_end)
{
    nlohmann::json record = {{"a", nlohmann::json::array({1, 2})}, {"b", nlohmann::json::object()}};
    EXPECT_EQ(dump_settings_json(record, "\r\n"),
              "{\r\n    \"a\": [\r\n        1,\r\n        2\r\n    ],\r\n    \"b\": {}\r\n}");
}

TEST(SettingsJson, keeps_the_sign_of_negative_zero_and_the_fraction_of_clock_times)
{
    EXPECT_EQ(dump_settings_json(-0.0), "-0.0");
    EXPECT_EQ(dump_settings_json(1765700000.5), "1765700000.5");
    EXPECT_EQ(dump_settings_json(std::nextafter(1765700000.5, 2e9)), "1765700000.5000002");
}

TEST(SettingsJson, refuses_values_that_have_no_faithful_text_and_names_their_place)
{
    struct failure_case {
        const char* name;
        nlohmann::json record;
        const char* place;
        const char* reason;
    };
    const std::vector<failure_case> cases = {
        {"invalid UTF-8 in a value",
         {{"namecache", {{"fallback", {{"123", "bad \xff byte"}}}}}},
         R"(at "namecache" > "fallback" > "123": )",
         "not valid UTF-8 at byte 4"},
        {"invalid UTF-8 in a key",
         {{"content", {{"bad\xc3", "x"}}}},
         R"(at "content" > "bad\xc3": )",
         "not valid UTF-8 at byte 3"},
        {"an encoded surrogate", {{"x", "\xed\xa0\x80"}}, R"(at "x": )", "not valid UTF-8 at byte 0"},
        {"text that is not ASCII, shown as a terminal shows it",
         {{"Straße\xc2\x9b", {{"x", "é\xff"}}}},
         R"(at "Straße\u009b" > "x": )",
         R"(not valid UTF-8 at byte 2 of "é\xff")"},
        {"not a number", {{"time", std::numeric_limits<double>::quiet_NaN()}}, R"(at "time": )", "no JSON text"},
        {"infinity in a list",
         {{"order", {1, std::numeric_limits<double>::infinity()}}},
         R"(at "order" > [1]: )",
         "no JSON text"},
        {"binary data", nlohmann::json::binary({1, 2}), "at the top level: ", "binary data"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        try {
            dump_settings_json(test.record);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            std::string message = error.what();
            EXPECT_EQ(message.rfind(test.place, 0), 0u) << message;
            EXPECT_NE(message.find(test.reason), std::string::npos) << message;
        }
    }
}

}  // namespace
