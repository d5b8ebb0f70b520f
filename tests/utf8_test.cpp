// The strict UTF-8 rules that the readers, the settings and the command line share, and the
// stream buffer that hands UTF-8 on whole to a console window.
#include "utf8/line_buffer.h"
#include "utf8/utf8.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

const auto valid = std::string_view::npos;

TEST(Utf8, finds_the_first_byte_that_is_not_well_formed)
{
    struct utf8_case {
        std::string text;
        std::size_t offset;
    };
    const std::vector<utf8_case> cases = {
        {"", valid},
        {"plain ASCII", valid},
        {"Zo\xc3\xab \xe6\x97\xa5 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", valid},
        {"ab\x80", 2},            // continuation byte without a lead
        {"a\xc3", 1},             // truncated at the end
        {"a\xe6\x97z", 1},        // truncated before another character
        {"\xc0\x80", 0},          // overlong NUL
        {"\xc1\xbf", 0},          // overlong two-byte form
        {"x\xe0\x80\xaf", 1},     // overlong three-byte form
        {"\xf0\x8f\xbf\xbf", 0},  // overlong four-byte form
        {"ok\xed\xa0\x80", 2},    // UTF-16 surrogate
        {"\xed\x9f\xbf", valid},  // the last character before the surrogates
        {"\xf4\x90\x80\x80", 0},  // above U+10FFFF
        {"\xf5\x80\x80\x80", 0},  // lead byte that never occurs
        {"\xff", 0},
        // The eight-byte ASCII path must hand over to the byte-wise check at any place.
        {"0123456789abcdef\x80", 16},
        {"0123456\xc3\xab"
         "89abcdef\xe6\x97",
         17},
        {"01234567\xc3", 8},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.text));
        EXPECT_EQ(utf8::find_invalid(test.text), test.offset);
        EXPECT_EQ(utf8::is_valid(test.text), test.offset == valid);
    }
}

TEST(Utf8, decodes_and_encodes_each_length)
{
    struct decode_case {
        std::string text;
        char32_t code_point;
        std::size_t length;
    };
    const std::vector<decode_case> cases = {
        {"A", U'A', 1},
        {std::string(1, '\0'), 0, 1},
        {"\xc3\xab", 0xEB, 2},
        {"\xe6\x97\xa5", 0x65E5, 3},
        {"\xf0\x9f\x98\x80", 0x1F600, 4},
        {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
        {"\xc3", 0, 0},
        {"\xed\xa0\x80", 0, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.text));
        const utf8::character character = utf8::decode(test.text + "tail", 0);
        EXPECT_EQ(character.length, test.length);
        if (test.length != 0) {
            EXPECT_EQ(static_cast<unsigned long>(character.code_point), static_cast<unsigned long>(test.code_point));
            char encoded[utf8::max_sequence_length];
            EXPECT_EQ(std::string(encoded, utf8::encode(test.code_point, encoded)), test.text);
        }
    }
}

TEST(Utf8, tells_a_sequence_cut_off_by_the_end_from_one_that_is_not_well_formed)
{
    struct cut_case {
        std::string text;
        std::size_t length;
    };
    const std::vector<cut_case> cases = {
        {"", 0},
        {"abc", 0},
        {"Zo\xc3\xab", 0},
        {"Zo\xc3", 1},
        {"\xe6", 1},
        {"\xe6\x97", 2},
        {"x\xf0\x9f\x98", 3},
        {"\xf0\x9f", 2},
        {"\xe0", 1},  // leads whose second byte has a narrower range
        {"\xf4", 1},
        {"\xe0\xa0", 2},
        {"\xe6\x97\xa5", 0},
        {"\xf0\x9f\x98\x80", 0},
        {"\x80", 0},          // a continuation byte without a lead
        {"\x80\x80\x80", 0},  // three of them
        {"\xc0", 0},          // never a lead: no byte can complete it
        {"\xf5", 0},
        {"\xe0\x80", 0},  // already overlong
        {"\xed\xa0", 0},  // already a surrogate
        {"\xf4\x90", 0},  // already past U+10FFFF
        {"\xe6z", 0},     // already broken by the byte after it
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.text));
        EXPECT_EQ(utf8::cut_off_length(test.text), test.length);
    }
}

/// A line buffer whose writer keeps each text it is given.
struct recorded_lines {
    std::vector<std::string> texts;
    bool fail = false;
    utf8::line_buffer buffer{[this](std::string_view text) {
        texts.emplace_back(text);
        return !fail;
    }};
    std::ostream stream{&buffer};
};

TEST(Utf8LineBuffer, passes_on_whole_lines_and_characters_split_across_writes)
{
    recorded_lines out;
    out.stream << "Zo\xc3";
    out.stream << "\xab and \xce";
    EXPECT_TRUE(out.texts.empty()) << "no line end yet";
    out.stream << "\x95\xce\xbb\xce\xad\xce\xbd\xce\xb7\nnext \xf0\x9f";
    // A flush passes on all but the cut-off character, which waits for its last bytes.
    out.stream.flush();
    for (const char byte : std::string("\x98\x80\n"))
        out.stream.put(byte);
    EXPECT_EQ(out.texts, (std::vector<std::string>{"Zo\xc3\xab and \xce\x95\xce\xbb\xce\xad\xce\xbd\xce\xb7\nnext ",
                                                   "\xf0\x9f\x98\x80\n"}));
    EXPECT_TRUE(out.stream.good());
}

TEST(Utf8LineBuffer, shows_bytes_that_are_not_utf8_as_replacement_characters)
{
    const std::string replacement = "\xef\xbf\xbd";
    recorded_lines out;
    // A stray continuation byte, a broken sequence, an overlong form and a surrogate, each
    // byte replaced; the ASCII and the well-formed characters around them kept.
    out.stream << "a\x80"
                  "b\xe6z \xc0\xaf \xed\xa0\x80 \xc3\xab\n";
    // A character cut off when the output ends still shows.
    out.stream << "end \xe6\x97";
    out.stream.flush();
    EXPECT_TRUE(out.buffer.finish());
    EXPECT_EQ(out.texts,
              (std::vector<std::string>{"a" + replacement + "b" + replacement + "z " + replacement + replacement + " " +
                                            replacement + replacement + replacement + " \xc3\xab\n",
                                        "end ", replacement + replacement}));
}

TEST(Utf8LineBuffer, passes_a_long_line_on_in_parts_without_cutting_a_character)
{
    recorded_lines out;
    std::string line;
    while (line.size() < 10000)
        line += "\xce\x95\xe6\x97\xa5";
    out.stream << line;
    ASSERT_GE(out.texts.size(), 1u) << "a long line must not wait for its end";
    out.stream << "\n";
    std::string joined;
    for (const auto& text : out.texts) {
        EXPECT_TRUE(utf8::is_valid(text));
        joined += text;
    }
    EXPECT_EQ(joined, line + "\n");
}

TEST(Utf8LineBuffer, a_writer_that_fails_fails_the_stream)
{
    recorded_lines out;
    out.fail = true;
    out.stream << "lost\n";
    EXPECT_TRUE(out.stream.bad());
}

TEST(Utf8, skips_ascii_from_any_start)
{
    const std::string text = "abcdefghijklmnop\xc3\xabqrs";
    EXPECT_EQ(utf8::skip_ascii(text), 16u);
    EXPECT_EQ(utf8::skip_ascii(text, 3), 16u);
    EXPECT_EQ(utf8::skip_ascii(text, 16), 16u);
    EXPECT_EQ(utf8::skip_ascii(text, 18), text.size());
    EXPECT_EQ(utf8::skip_ascii(""), 0u);
}

}  // namespace
