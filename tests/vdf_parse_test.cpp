// Reading the text VDF document: lookups, and the texts and files it refuses.
#include "vdf/vdf_file.h"
#include "vdf_document_test.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

using namespace vdf_test;

namespace {

// ---------------------------------------------------------------- lookups

const std::string lookup_text = "\"Store\"\n"
                                "{\n"
                                "\t\"Friends\"\n"
                                "\t{\n"
                                "\t\t\"10\"\t\t\"first\"\n"
                                "\t\t// a comment between entries\n"
                                "\t\t\"20\"\n"
                                "\t\t{\n"
                                "\t\t\t\"name\"\t\t\"Twenty\"\n"
                                "\t\t}\n"
                                "\t\t\"10\"\t\t\"second\"\n"
                                "\t}\n"
                                "\t\"escaped\"\t\"say \\\"hi\\\" C:\\\\Games\\\\x \\q tab\\tline\\n\"\n"
                                "\t\"multi\"\t\"one\n"
                                "two\"\n"
                                "\t\"cond\"\t\"win\" [$WIN32]\n"
                                "\t\"cond\"\t\"other\" [!$WIN32]\n"
                                "\tbare word\n"
                                "\t\"sect\" [$X] {\n"
                                "\t\t\"k\" \"v\"\n"
                                "\t}\n"
                                "}\n";

TEST_F(VdfDocument, lookups_ignore_letter_case_and_take_the_last_of_equal_keys)
{
    const VdfFile doc(write("in.vdf", lookup_text));
    const VdfEntry store = doc.data()["store"];
    const VdfEntry friends = store["FRIENDS"];
    EXPECT_EQ(friends["10"].value(), "second");
    EXPECT_EQ(friends["20"]["NAME"].value(), "Twenty");
    EXPECT_TRUE(friends.contains("20"));
    EXPECT_FALSE(friends.contains("30"));
    EXPECT_EQ(store["cond"].value(), "other");
    EXPECT_EQ(store["bare"].value(), "word");
    EXPECT_EQ(store["sect"]["k"].value(), "v");

    const std::vector<std::string> keys{"10", "20", "10"};
    EXPECT_EQ(friends.keys(), keys);
    const auto items = friends.items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].second.value(), "first");
    EXPECT_TRUE(items[1].second.is_section());
    EXPECT_EQ(items[2].second.value(), "second");
    EXPECT_LT(items[0].second.start(), items[1].second.start());
    EXPECT_LT(items[1].second.start(), items[2].second.start());
}

TEST_F(VdfDocument, keys_and_values_come_without_quotes_and_with_escapes_resolved)
{
    const VdfFile doc(write("in.vdf", lookup_text));
    const VdfEntry store = doc.data()["Store"];
    EXPECT_EQ(store["escaped"].value(), "say \"hi\" C:\\Games\\x \\q tab\tline\n");
    EXPECT_EQ(store["multi"].value(), "one\ntwo");
    EXPECT_EQ(store["multi"].start(), 13u);
    EXPECT_EQ(store["multi"].end(), 15u);
}

TEST_F(VdfDocument, missing_keys_and_plain_values_fail_lookups_and_get_gives_the_default)
{
    const VdfFile doc(write("in.vdf", lookup_text));
    const VdfEntry store = doc.data()["Store"];
    EXPECT_THROW(store["absent"], lookup_failure);
    EXPECT_THROW(store["bare"]["x"], lookup_failure);
    EXPECT_THROW(store["Friends"].value(), lookup_failure);
    EXPECT_FALSE(store["bare"].contains("x"));
    EXPECT_TRUE(store["bare"].items().empty());
    EXPECT_EQ(store.get("absent", "dflt"), "dflt");
    EXPECT_EQ(store.get("Friends", "dflt"), "dflt");
    EXPECT_EQ(store.get("BARE", "dflt"), "word");
    EXPECT_EQ(store["bare"].get("x", "dflt"), "dflt");
    try {
        (void)store["Friends"]["missing"];
        FAIL() << "no lookup_failure";
    } catch (const lookup_failure& failure) {
        EXPECT_NE(std::string(failure.what()).find("missing"), std::string::npos) << failure.what();
        EXPECT_NE(std::string(failure.what()).find(doc.path()), std::string::npos) << failure.what();
    }
}

TEST_F(VdfDocument, getraw_gives_the_text_as_the_file_has_it)
{
    const VdfFile doc(write("in.vdf", lookup_text));
    const VdfEntry store = doc.data()["Store"];
    EXPECT_EQ(store["Friends"]["20"].getraw(), "\t\t\"20\"\n\t\t{\n\t\t\t\"name\"\t\t\"Twenty\"\n\t\t}\n");
    EXPECT_EQ(store["cond"].getraw(), "\t\"cond\"\t\"other\" [!$WIN32]\n");
    EXPECT_EQ(store["multi"].getraw(), "\t\"multi\"\t\"one\ntwo\"\n");
    EXPECT_EQ(store["sect"].getraw(), "\t\"sect\" [$X] {\n\t\t\"k\" \"v\"\n\t}\n");
    EXPECT_EQ(doc.data().getraw(), lookup_text);
}

// ---------------------------------------------------------------- failures

struct malformed_case {
    const char* name;
    std::string text;
    int line;  // where the fault begins, which need not be where reading stopped
    std::string detail;
};

class VdfMalformed : public VdfDocument, public ::testing::WithParamInterface<malformed_case> {};

TEST_P(VdfMalformed, malformed_text_is_a_format_error_naming_file_and_line)
{
    const std::string file = write("bad.vdf", GetParam().text);
    try {
        VdfFile doc(file);
        FAIL() << "no format_error";
    } catch (const format_error& error) {
        EXPECT_EQ(error.path, file);
        EXPECT_EQ(error.line, static_cast<std::size_t>(GetParam().line)) << error.what();
        EXPECT_EQ(error.detail, GetParam().detail);
        EXPECT_EQ(error.what(), file + ": line " + std::to_string(GetParam().line) + ": " + GetParam().detail);
    }
}

const std::string unclosed_quote = "quoted text is not closed";

INSTANTIATE_TEST_SUITE_P(
    Texts, VdfMalformed,
    ::testing::Values(
        malformed_case{"unclosed_section", "\"a\"\n{\n\t\"b\"\n\t{\n\t}\n", 1,
                       "section \"a\" is not closed (the file ends at line 5)"},
        malformed_case{"unclosed_inner_section", "\"a\"\n{\n\t\"b\"\n\t{\n\t\t\"c\" \"1\"\n", 3,
                       "section \"b\" is not closed (the file ends at line 5)"},
        // The outer section's brace closes the inner one, so the outer one is open at the end;
        // the brace stands at the outer one's indent.
        malformed_case{"nested_section_closed_by_its_parents_brace",
                       "\"a\"\n{\n\t\"b\"\n\t{\n\t\t\"c\"\t\"1\"\n\t\"d\"\t\"2\"\n}\n\"e\"\t\"3\"\n", 3,
                       "section \"b\" is not closed (the file ends at line 8)"},
        // Without indents nothing tells which brace is missing.
        malformed_case{"unindented_nested_section", "\"a\"\n{\n\"b\"\n{\n\"c\" \"1\"\n}\n", 1,
                       "section \"a\" is not closed (the file ends at line 6)"},
        malformed_case{"unclosed_section_without_final_line_end", "\"a\"\n{\n\t\"b\"\t\"1\"", 1,
                       "section \"a\" is not closed (the file ends at line 3)"},
        malformed_case{"stray_closing_brace", "\"a\"\n{\n}\n}\n", 4, "closing brace without an open section"},
        malformed_case{"key_without_value_at_end", "\"a\"\n{\n}\n\"b\"\n", 4, "key \"b\" has no value"},
        malformed_case{"key_without_value_before_brace", "\"a\"\n{\n\t\"b\"\n}\n", 3, "key \"b\" has no value"},
        malformed_case{"unterminated_quote", "\"a\"\n{\n\t\"b\" \"c\n}\n", 3, unclosed_quote},
        // A quote left open takes the next quote as its end, and every quote after it is read
        // the wrong way round: the fault is where it opened, not where reading stopped.
        malformed_case{"unclosed_quote_in_a_value",
                       "\"a\"\t\"1\"\n\"b\"\t\"2\n\"c\"\t\"3\"\n\"d\"\t\"4\"\n\"e\"\t\"5\"\n", 2, unclosed_quote},
        malformed_case{"unclosed_quote_in_a_key",
                       "\"a\"\t\"1\"\n\"b\t\"2\"\n\"c\"\t\"3\"\n\"d\"\t\"4\"\n\"e\"\t\"5\"\n", 2, unclosed_quote},
        malformed_case{"unclosed_quote_with_crlf", "\"a\"\t\"1\"\r\n\"b\"\t\"2\r\n\"c\"\t\"3\"\r\n\"d\"\t\"4\"\r\n", 2,
                       unclosed_quote},
        malformed_case{"unclosed_quote_before_a_section",
                       "\"a\"\n{\n\t\"b\n\t{\n\t\t\"c\"\t\"1\"\n\t}\n\t\"d\"\t\"2\"\n}\n", 3, unclosed_quote},
        malformed_case{"unclosed_quote_in_a_nested_section",
                       "\"a\"\n{\n\t\"b\"\n\t{\n\t\t\"c\"\t\"1\n\t\t\"d\"\t\"2\"\n\t}\n}\n", 5, unclosed_quote},
        // Quoted text over two lines is allowed: a fault after it is still named where it is.
        malformed_case{"fault_after_a_value_over_two_lines", "\"a\"\n{\n\t\"b\"\t\"one\ntwo\"\n}\n}\n", 6,
                       "closing brace without an open section"},
        malformed_case{"escaped_closing_quote", "\"a\" \"c:\\\\dir\\\"\n", 1, unclosed_quote},
        malformed_case{"opening_brace_without_key", "\"a\" \"1\"\n{\n}\n", 2, "opening brace without a key"},
        malformed_case{"unclosed_condition", "\"a\" \"1\" [$WIN32\n", 1, "condition is not closed"},
        malformed_case{"nul_byte", std::string("\"a\"\n\"b\x00\"\n", 9), 2, "NUL byte in the text"}),
    case_name<malformed_case>);

struct invalid_utf8_case {
    const char* name;
    std::string bytes;
};

class VdfInvalidUtf8 : public VdfDocument, public ::testing::WithParamInterface<invalid_utf8_case> {};

TEST_P(VdfInvalidUtf8, invalid_utf8_is_a_decoding_failure_naming_file_and_line)
{
    const std::string file = write("bad.vdf", "\"a\"\n{\n\t\"b\"\t\"x" + GetParam().bytes + "y\"\n}\n");
    try {
        VdfFile doc(file);
        FAIL() << "no decoding_failure";
    } catch (const decoding_failure& error) {
        EXPECT_EQ(error.path, file);
        EXPECT_EQ(error.line, 3u) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Bytes, VdfInvalidUtf8,
                         ::testing::Values(invalid_utf8_case{"latin1", "\xE9"},
                                           invalid_utf8_case{"lone_continuation", "\x80"},
                                           invalid_utf8_case{"overlong_two_bytes", "\xC0\xAF"},
                                           invalid_utf8_case{"overlong_three_bytes", "\xE0\x80\xAF"},
                                           invalid_utf8_case{"overlong_four_bytes", "\xF0\x80\x80\xAF"},
                                           invalid_utf8_case{"surrogate", "\xED\xA0\x80"},
                                           invalid_utf8_case{"past_last_code_point", "\xF4\x90\x80\x80"},
                                           invalid_utf8_case{"f5_lead_byte", "\xF5\x80\x80\x80"},
                                           invalid_utf8_case{"truncated", "\xE2\x82"}),
                         case_name<invalid_utf8_case>);

TEST_F(VdfDocument, valid_utf8_of_every_length_is_read)
{
    const std::string name = "\x41\xC3\xA9\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
    const VdfFile doc(write("in.vdf", "\"n\" \"" + name + "\"\n"));
    EXPECT_EQ(doc.data()["n"].value(), name);
}

void expect_file_errors(const std::vector<std::string>& files)
{
    for (const std::string& file : files) {
        try {
            VdfFile doc(file);
            FAIL() << "no file_error for " << file;
        } catch (const file_error& error) {
            EXPECT_EQ(error.path, file) << error.what();
        }
    }
}

TEST_F(VdfDocument, missing_file_or_directory_is_a_file_error_naming_the_path)
{
    expect_file_errors({path("absent.vdf"), dir_.string()});
}

TEST_F(VdfDocument, named_pipe_is_a_file_error_naming_the_path)
{
#ifdef _WIN32
    GTEST_SKIP() << "named pipes in the file system are POSIX only";
#else
    // A named pipe would block the read until something writes to it.
    ASSERT_EQ(mkfifo(path("pipe.vdf").c_str(), 0600), 0);
    expect_file_errors({path("pipe.vdf")});
#endif
}

std::string nested(std::size_t depth)
{
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += "\"k\"\n{\n";
    text += "\"leaf\" \"1\"\n";
    for (std::size_t i = 0; i < depth; ++i)
        text += "}\n";
    return text;
}

TEST_F(VdfDocument, nesting_deeper_than_256_levels_is_a_format_error)
{
    const VdfFile deepest(write("256.vdf", nested(256)));
    VdfEntry entry = deepest.data();
    for (int i = 0; i < 256; ++i)
        entry = entry["k"];
    EXPECT_EQ(entry["leaf"].value(), "1");

    try {
        VdfFile doc(write("257.vdf", nested(257)));
        FAIL() << "no format_error";
    } catch (const format_error& error) {
        EXPECT_EQ(error.line, 513u) << error.what();
    }
    EXPECT_THROW(VdfFile(write("deep.vdf", nested(200000))), format_error);
}

TEST_F(VdfDocument, a_very_long_line_is_read)
{
    const std::string long_value(32u << 20, 'x');
    std::string long_escaped;
    for (int i = 0; i < (4 << 20); ++i)
        long_escaped += "\\\"";
    const VdfFile doc(write("long.vdf", "\"a\" \"" + long_value + "\" \"b\" \"" + long_escaped + "\"\n"));
    EXPECT_EQ(doc.data()["a"].value().size(), long_value.size());
    EXPECT_EQ(doc.data()["b"].value(), std::string(4u << 20, '"'));
}

}  // namespace
