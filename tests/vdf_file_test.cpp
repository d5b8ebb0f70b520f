#include "vdf/section_keys.h"
#include "vdf/vdf_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text; nothing is reported here, so the caller's
// comparison has to show it.
std::string read_bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path data_file(const std::string& name)
{
    const char* data = std::getenv("ZEL_TEST_DATA");
    // The fallback starts at this source file's directory, not at the working directory. In both
    // cases the file is looked for in the "vdf" directory below.
    const fs::path dir = data ? fs::path(data) : fs::path(__FILE__).parent_path() / "data";
    return dir / "vdf" / name;
}

class VdfDocument : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        // Parameterized tests have slashes in their names, such as Texts/VdfRoundTripTest; left
        // in, they would make nested directories.
        for (char& c : name)
            if (c == '/')
                c = '_';
        dir_ = fs::temp_directory_path() / ("vdf_file_test-" + name + "-" + std::to_string(std::rand()));
        // std::rand is not seeded here, so a later run can arrive at the same name; whatever an
        // aborted run left there is cleared first.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& bytes) const
    {
        const fs::path file = dir_ / name;
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // before its path is returned.
        std::ofstream(file, std::ios::binary) << bytes;
        return file.string();
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // Goes through a real file instead of text(), so that the writing itself is tested too. A
    // second call in the same test reuses out.vdf.
    std::string written(const VdfFile& doc) const
    {
        doc.compilenewfile(path("out.vdf"));
        return read_bytes(path("out.vdf"));
    }

    fs::path dir_;
};

// ---------------------------------------------------------------- round trip

template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& test)
{
    // The result becomes part of the test's name, where GoogleTest accepts only letters, digits
    // and underscores and wants each name once per suite.
    return test.param.name;
}

struct round_trip_case {
    const char* name;
    std::string text;
};

class VdfRoundTrip : public VdfDocument, public ::testing::WithParamInterface<round_trip_case> {};

TEST_P(VdfRoundTrip, unedited_document_writes_back_identical_bytes)
{
    const std::string source = write("in.vdf", GetParam().text);
    const VdfFile doc(source);
    EXPECT_EQ(doc.text(), GetParam().text);
    EXPECT_EQ(written(doc), GetParam().text);
    EXPECT_EQ(read_bytes(source), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VdfRoundTrip,
    ::testing::Values(round_trip_case{"lf", "\"a\"\n{\n\t\"b\"\t\t\"1\"\n}\n"},
                      round_trip_case{"crlf", "\"a\"\r\n{\r\n\t\"b\"\t\t\"1\"\r\n}\r\n"},
                      round_trip_case{"mixed_line_ends", "\"a\"\r\n{\n\t\"b\"\t\t\"1\"\r\n}\n"},
                      round_trip_case{"byte_order_mark", "\xEF\xBB\xBF\"a\"\n{\n\t\"b\"\t\"\xC3\xA9t\xC3\xA9\"\n}\n"},
                      round_trip_case{"comments_and_conditions",
                                      "// head comment\n\"a\" // after key\n{\n  \"b\" \"1\" [$WIN32] // trailing\n"
                                      "  \"c\" [!$OSX]\n  {\n  }\n}\n"},
                      round_trip_case{"unquoted_and_brace_on_key_line", "root {\n    key value\n    sub {\n    }\n}\n"},
                      round_trip_case{"multi_line_value", "\"a\"\n{\n\t\"b\"\t\"one\ntwo\"\n}\n"},
                      round_trip_case{"no_final_line_end", "\"a\"\n{\n}"},
                      round_trip_case{"trailing_blanks_and_empty_lines", "\n\n\"a\"   \n{ \t \n\n}\t\n\n"},
                      round_trip_case{"empty", ""}),
    case_name<round_trip_case>);

TEST_F(VdfDocument, real_localconfig_writes_back_identical_bytes_and_reads_its_friends)
{
    const fs::path real = data_file("localconfig.vdf");
    const VdfFile doc(real.string());
    EXPECT_EQ(written(doc), read_bytes(real));

    const VdfEntry friends = doc.data()["UserLocalConfigStore"]["Friends"];
    EXPECT_EQ(friends["10000001"]["name"].value(), "TestUser01");
    EXPECT_EQ(friends["10000003"].get("name", "?"), "TestUser03");
    EXPECT_EQ(friends["PersonaName"].value(), "TestPersona");
    EXPECT_FALSE(friends["PersonaName"].is_section());
}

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

// ---------------------------------------------------------------- edits

const std::string config_text = "\"InstallConfigStore\"\n"
                                "{\n"
                                "\t\"AuthorizedDevice\"\n"
                                "\t{\n"
                                "\t\t\"111\"\n"
                                "\t\t{\n"
                                "\t\t\t\"timeused\"\t\t\"100\"\n"
                                "\t\t}\n"
                                "\t\t\"222\"\n"
                                "\t\t{\n"
                                "\t\t\t\"timeused\"\t\t\"200\"\n"
                                "\t\t}\n"
                                "\t}\n"
                                "\t\"AuthorizedLender\"\n"
                                "\t{\n"
                                "\t\t\"111\"\t\t\"Alice\"\n"
                                "\t}\n"
                                "}\n";

TEST_F(VdfDocument, inserting_before_end_minus_one_lands_inside_the_section_after_its_last_entry)
{
    VdfFile doc(write("in.vdf", config_text));
    const VdfEntry lenders = doc.data()["InstallConfigStore"]["AuthorizedLender"];
    doc.inslines(lenders.end() - 1, "\t\t\"222\"\t\t\"Bob\"\n");
    doc.inslines(doc.data()["InstallConfigStore"]["AuthorizedLender"].end() - 1, "\t\t\"333\"\t\t\"Carol\"");

    const VdfEntry fresh = doc.data()["InstallConfigStore"]["AuthorizedLender"];
    EXPECT_EQ(fresh.keys(), (std::vector<std::string>{"111", "222", "333"}));
    EXPECT_EQ(fresh.end(), lenders.end() + 2);
    EXPECT_EQ(lenders.end(), 17u);  // the old handle keeps the parse it came from
    EXPECT_EQ(fresh["333"].value(), "Carol");
    EXPECT_EQ(fresh.getraw(), "\t\"AuthorizedLender\"\n\t{\n\t\t\"111\"\t\t\"Alice\"\n\t\t\"222\"\t\t\"Bob\"\n"
                              "\t\t\"333\"\t\t\"Carol\"\n\t}\n");
}

TEST_F(VdfDocument, deleting_from_start_to_end_removes_the_section_whole)
{
    VdfFile doc(write("in.vdf", config_text));
    const VdfEntry devices = doc.data()["InstallConfigStore"]["AuthorizedDevice"];
    doc.dellines(devices.start(), devices.end());
    EXPECT_EQ(doc.text(), "\"InstallConfigStore\"\n{\n\t\"AuthorizedLender\"\n\t{\n\t\t\"111\"\t\t\"Alice\"\n\t}\n}\n");
    EXPECT_FALSE(doc.data()["InstallConfigStore"].contains("AuthorizedDevice"));
    EXPECT_EQ(doc.data()["InstallConfigStore"]["AuthorizedLender"].start(), 2u);
    EXPECT_EQ(devices["222"]["timeused"].value(), "200");
}

TEST_F(VdfDocument, clear_and_append_keep_the_rest_of_the_file)
{
    VdfFile doc(write("in.vdf", config_text));
    VdfEntry devices = doc.data()["InstallConfigStore"]["AuthorizedDevice"];
    const VdfEntry first = devices["111"];
    const VdfEntry second = devices["222"];
    devices.clear();
    EXPECT_TRUE(doc.data()["InstallConfigStore"]["AuthorizedDevice"].keys().empty());
    devices.append(second.getraw());
    devices.append(first.getraw());

    const std::string expected = "\"InstallConfigStore\"\n{\n\t\"AuthorizedDevice\"\n\t{\n"
                                 "\t\t\"222\"\n\t\t{\n\t\t\t\"timeused\"\t\t\"200\"\n\t\t}\n"
                                 "\t\t\"111\"\n\t\t{\n\t\t\t\"timeused\"\t\t\"100\"\n\t\t}\n"
                                 "\t}\n\t\"AuthorizedLender\"\n\t{\n\t\t\"111\"\t\t\"Alice\"\n\t}\n}\n";
    EXPECT_EQ(written(doc), expected);
    EXPECT_EQ(doc.data()["InstallConfigStore"]["AuthorizedDevice"].keys(), (std::vector<std::string>{"222", "111"}));
}

TEST_F(VdfDocument, entry_of_a_cleared_section_is_written_whole_into_another_document)
{
    std::vector<VdfEntry> kept;
    {
        VdfFile source(write("config.vdf", config_text));
        kept.push_back(source.data()["InstallConfigStore"]["AuthorizedDevice"]["111"]);
        VdfEntry devices = source.data()["InstallConfigStore"]["AuthorizedDevice"];
        devices.clear();
        devices.append("\t\t\"999\"\t\t\"x\"\n");
    }  // the handle outlives its document object
    EXPECT_EQ(kept[0]["timeused"].value(), "100");

    const std::string disabled = "\"InstallConfigStore\"\r\n{\r\n\t\"AuthorizedDevice\"\r\n\t{\r\n\t}\r\n}\r\n";
    VdfFile target(write("disabled.vdf", disabled));
    VdfFile moved = std::move(target);
    moved.data()["InstallConfigStore"]["AuthorizedDevice"].append(kept[0].getraw());
    EXPECT_EQ(written(moved), "\"InstallConfigStore\"\r\n{\r\n\t\"AuthorizedDevice\"\r\n\t{\r\n"
                              "\t\t\"111\"\n\t\t{\n\t\t\t\"timeused\"\t\t\"100\"\n\t\t}\n"
                              "\t}\r\n}\r\n");
}

TEST_F(VdfDocument, append_adds_the_documents_own_line_end_to_text_without_one)
{
    VdfFile doc(write("in.vdf", "\"a\"\r\n{\r\n}\r\n\"b\"\r\n{\r\n}"));
    doc.data()["a"].append("\"x\" \"1\"");
    doc.data().append("\"c\" \"3\"");
    EXPECT_EQ(doc.text(), "\"a\"\r\n{\r\n\"x\" \"1\"\r\n}\r\n\"b\"\r\n{\r\n}\r\n\"c\" \"3\"\r\n");
    EXPECT_EQ(doc.data()["C"].value(), "3");
}

TEST_F(VdfDocument, a_section_handle_finds_its_section_again_after_other_edits)
{
    VdfFile doc(write("in.vdf", config_text));
    VdfEntry lenders = doc.data()["InstallConfigStore"]["AuthorizedLender"];
    const VdfEntry devices = doc.data()["InstallConfigStore"]["AuthorizedDevice"];
    doc.dellines(devices.start(), devices.end());
    lenders.append("\t\t\"222\"\t\t\"Bob\"\n");
    lenders.clear();
    lenders.append("\t\t\"333\"\t\t\"Carol\"\n");
    EXPECT_EQ(doc.text(), "\"InstallConfigStore\"\n{\n\t\"AuthorizedLender\"\n\t{\n\t\t\"333\"\t\t\"Carol\"\n\t}\n}\n");
    EXPECT_EQ(lenders["111"].value(), "Alice");  // the handle's own snapshot
}

TEST_F(VdfDocument, edits_through_a_handle_reach_its_own_entry_where_keys_repeat)
{
    // Lookups take the last of equal keys, but a handle from items() edits the entry it names.
    VdfFile doc(write("in.vdf", "\"s\"\n{\n\t\"a\" \"1\"\n}\n\"S\"\n{\n\t\"b\" \"2\"\n}\n\"s\" \"plain\"\n"));
    auto items = doc.data().items();
    items[0].second.clear();
    items[0].second.append("\t\"x\" \"9\"\n");
    items[1].second.append("\t\"y\" \"8\"\n");
    EXPECT_EQ(doc.text(), "\"s\"\n{\n\t\"x\" \"9\"\n}\n\"S\"\n{\n\t\"b\" \"2\"\n\t\"y\" \"8\"\n}\n\"s\" \"plain\"\n");
    EXPECT_THROW(doc.data()["s"].clear(), lookup_failure) << "the last \"s\" is a plain value";
}

TEST_F(VdfDocument, clear_and_append_refuse_entries_on_the_brace_lines)
{
    VdfFile doc(write("in.vdf", "\"one_line\" { \"a\" \"1\" }\n"
                                "\"empty_one_line\" { }\n"
                                "\"opening\" { \"a\" \"1\"\n}\n"
                                "\"closing\"\n{\n\"a\" \"1\" }\n"
                                "\"comment_on_brace\" { // fine\n\"a\" \"1\"\n}\n"));
    const std::string before = doc.text();
    VdfEntry root = doc.data();
    EXPECT_THROW(root["one_line"].clear(), format_error);
    EXPECT_THROW(root["one_line"].append("\"b\" \"2\"\n"), format_error);
    EXPECT_THROW(root["empty_one_line"].append("\"b\" \"2\"\n"), format_error);
    EXPECT_THROW(root["opening"].clear(), format_error);
    EXPECT_THROW(root["closing"].clear(), format_error);
    EXPECT_THROW(root["closing"].append("\"b\" \"2\"\n"), format_error);
    EXPECT_EQ(doc.text(), before);

    root["empty_one_line"].clear();
    root["opening"].append("\"b\" \"2\"\n");
    root["comment_on_brace"].clear();
    EXPECT_EQ(doc.text(), "\"one_line\" { \"a\" \"1\" }\n\"empty_one_line\" { }\n\"opening\" { \"a\" \"1\"\n"
                          "\"b\" \"2\"\n}\n\"closing\"\n{\n\"a\" \"1\" }\n\"comment_on_brace\" { // fine\n}\n");
}

TEST_F(VdfDocument, line_edits_check_their_range_and_text)
{
    VdfFile doc(write("in.vdf", "\"a\" \"1\""));
    EXPECT_THROW(doc.inslines(2, "x\n"), std::out_of_range);
    EXPECT_THROW(doc.dellines(0, 2), std::out_of_range);
    EXPECT_THROW(doc.dellines(1, 0), std::out_of_range);
    EXPECT_THROW(doc.inslines(0, "\"k\" \"\xC0\xAF\"\n"), decoding_failure);
    doc.inslines(1, "\"b\" \"2\"\n");  // after a last line without a line end
    // A text without any line end ends its lines as the platform's text files do.
#ifdef _WIN32
    EXPECT_EQ(doc.text(), "\"a\" \"1\"\r\n\"b\" \"2\"\n");
#else
    EXPECT_EQ(doc.text(), "\"a\" \"1\"\n\"b\" \"2\"\n");
#endif
    doc.inslines(1, "}\n");
    EXPECT_THROW(doc.data(), format_error);  // the edit broke the text: seen at the next lookup
    doc.dellines(1, 2);
    EXPECT_EQ(doc.data()["b"].value(), "2");
}

// ---------------------------------------------------------------- edit sequences against a fresh parse

/// Every entry below `section`, depth first: key, value, lines and text as the entry gives them.
void describe(const VdfEntry& section, std::vector<std::string>& out, const std::string& indent)
{
    for (const auto& [key, entry] : section.items()) {
        // Puts all that an entry reports into one line of text, so that comparing two lists shows
        // differences in key, value, position or raw text.
        out.push_back(indent + key + (entry.is_section() ? " {}" : " = " + entry.value()) + " lines " +
                      std::to_string(entry.start()) + "-" + std::to_string(entry.end()) + ": " + entry.getraw());
        if (entry.is_section())
            describe(entry, out, indent + "  ");
    }
}

// The root's own line range goes in front, so it is compared as well as the entries below it.
std::vector<std::string> describe(const VdfEntry& root)
{
    std::vector<std::string> out{"root lines " + std::to_string(root.start()) + "-" + std::to_string(root.end())};
    describe(root, out, "  ");
    return out;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
    // again. `from` must not be empty, as it would then be found without end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

using edit = std::function<void(VdfFile&)>;

// Starts from data() at each call, so the handle belongs to the present text. An empty key list
// gives the root; a missing key throws lookup_failure.
VdfEntry section_at(const VdfFile& doc, const std::vector<std::string>& keys)
{
    VdfEntry entry = doc.data();
    for (const auto& key : keys)
        entry = entry[key];
    return entry;
}

// The section is looked up when the edit runs, not when it is made, so a sequence can name
// sections that an earlier step creates. The keys and text are captured by copy, since the
// caller's temporaries are gone by then.
edit append_to(std::vector<std::string> keys, std::string raw)
{
    return [=](VdfFile& doc) { section_at(doc, keys).append(raw); };
}

edit clear(std::vector<std::string> keys)
{
    return [=](VdfFile& doc) { section_at(doc, keys).clear(); };
}

// Inserts before line `before`, counted in the text as the previous edit left it.
edit insert(std::size_t before, std::string raw)
{
    return [=](VdfFile& doc) { doc.inslines(before, raw); };
}

edit erase(std::size_t begin, std::size_t end)
{
    return [=](VdfFile& doc) { doc.dellines(begin, end); };
}

class VdfEditSequence : public VdfDocument {
protected:
    /// Makes each edit in turn and checks each as check_edit does.
    void check_sequence(const std::string& text, const std::vector<edit>& edits)
    {
        VdfFile doc(write("in.vdf", text));
        for (std::size_t step = 0; step < edits.size(); ++step) {
            SCOPED_TRACE("edit " + std::to_string(step + 1) + " of the text:\n" + doc.text());
            check_edit(doc, edits[step]);
        }
    }

    /// Makes `change` and checks that lookups in the edited document see what a fresh read of
    /// its text sees (or meet the same format error), and that an entry taken before the edit
    /// still gives what it gave. Returns whether the edited text reads.
    bool check_edit(VdfFile& doc, const edit& change)
    {
        // Stays empty when the text does not read before the edit, as happens in sequences that
        // break a document and mend it later; there is then no old entry to compare.
        std::optional<VdfEntry> before;
        std::vector<std::string> before_description;
        try {
            before = doc.data();
            before_description = describe(*before);
        } catch (const format_error&) {
        }
        change(doc);
        // Described again after the edit: equal lines and raw texts show that the edit did not
        // reach into a parse that is still in use.
        if (before) {
            EXPECT_EQ(describe(*before), before_description) << "an entry taken before the edit changed";
        }

        const std::string fresh_path = write("fresh.vdf", doc.text());
        std::string fresh_error;
        std::vector<std::string> fresh_description;
        try {
            fresh_description = describe(VdfFile(fresh_path).data());
        } catch (const format_error& error) {
            // The message starts with the file's path, and the fresh copy has another one; with
            // the paths made equal, the rest of the message can be compared word for word.
            fresh_error = replaced(error.what(), fresh_path, doc.path());
        }
        try {
            // The two readings must agree on success as well. If only the fresh read failed,
            // fresh_error is not empty here; if only this one fails, the handler below compares
            // its message with "".
            const auto description = describe(doc.data());
            EXPECT_EQ(fresh_error, "");
            EXPECT_EQ(description, fresh_description);
        } catch (const format_error& error) {
            EXPECT_EQ(error.what(), fresh_error);
        }
        return fresh_error.empty();
    }
};

TEST_F(VdfEditSequence, share_store_edits_match_a_fresh_parse)
{
    const auto lenders_end = [](VdfFile& doc) {
        const VdfEntry lenders = doc.data()["InstallConfigStore"]["AuthorizedLender"];
        doc.inslines(lenders.end() - 1, "\t\t\"222\"\t\t\"Bob\"\n");
    };
    const auto remove_first_device = [](VdfFile& doc) {
        const VdfEntry device = doc.data()["InstallConfigStore"]["AuthorizedDevice"].items().at(0).second;
        doc.dellines(device.start(), device.end());
    };
    const std::vector<std::string> devices{"InstallConfigStore", "AuthorizedDevice"};
    check_sequence(config_text,
                   {clear(devices), append_to(devices, "\t\t\"222\"\n\t\t{\n\t\t\t\"timeused\" \"2\"\n\t\t}\n"),
                    append_to(devices, "\t\t\"111\"\t\"one\"\n"), lenders_end, remove_first_device,
                    append_to(devices, "\t\t\"111\"\t\"again\"\n"), clear({"InstallConfigStore"}),
                    append_to({"InstallConfigStore"}, "\t\"AuthorizedDevice\"\n\t{\n\t}\n"),
                    append_to(devices, "\t\t\"333\"\t\"three\"\n"), clear({}), append_to({}, "\"x\" \"1\"")});
}

TEST_F(VdfEditSequence, many_edits_to_one_large_section_match_a_fresh_parse)
{
    VdfFile doc(write("in.vdf", config_text));
    const std::vector<std::string> devices{"InstallConfigStore", "AuthorizedDevice"};
    const VdfEntry first = section_at(doc, devices);
    const std::string first_text = first.getraw();
    for (int i = 0; i < 500; ++i)
        append_to(devices, "\t\t\"" + std::to_string(1000 + i) + "\"\t\"x\"\n")(doc);
    // From line 12 on, the appended entries stand one to a line.
    for (std::size_t i = 0; i < 50; ++i)
        doc.inslines(12 + i * 7, "\t\t\"m" + std::to_string(i) + "\"\t\"y\"\n");
    for (std::size_t i = 0; i < 50; ++i)
        doc.dellines(12 + i * 5, 13 + i * 5);
    EXPECT_TRUE(check_edit(doc, append_to(devices, "\t\t\"last\"\t\"z\"\n")));
    EXPECT_EQ(first.getraw(), first_text);
    EXPECT_EQ(section_at(doc, devices).keys().size(), 2u + 500u + 1u);
}

// A starting text and the edits to make on it in order. Line numbers in the edits depend on the
// steps before, so a step added in the middle shifts the meaning of those after it.
struct edit_sequence_case {
    const char* name;
    std::string text;
    std::vector<edit> edits;
};

class VdfEditSequenceTable : public VdfEditSequence, public ::testing::WithParamInterface<edit_sequence_case> {};

TEST_P(VdfEditSequenceTable, every_edit_matches_a_fresh_parse)
{
    check_sequence(GetParam().text, GetParam().edits);
}

// Line numbers below count from 0 in the text of the step before.
const std::string shapes_text = "\"a\"\n"                      // 0
                                "{\n"                          // 1
                                "\t\"b\" \"1\"\n"              // 2
                                "\t// comment\n"               // 3
                                "\t\"c\" \"one\n"              // 4
                                "two\"\n"                      // 5
                                "\t\"d\" \"2\" \"e\" \"3\"\n"  // 6
                                "\t\"f\"\n"                    // 7
                                "\t{\n"                        // 8
                                "\t\t\"g\" \"4\"\n"            // 9
                                "\t}\n"                        // 10
                                "\t\"h\" \"5\" [$X]\n"         // 11
                                "}\n"                          // 12
                                "\"i\" { \"j\" \"6\" }\n"      // 13
                                "\"k\" \"7\"\n";               // 14

// Opening a level takes two lines and closing it takes one: for a depth of 255, the key and brace
// lines are 0 to 509 and the closing braces 510 to 764.
std::string nested_text(std::size_t depth)
{
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += "\"k\"\n{\n";
    for (std::size_t i = 0; i < depth; ++i)
        text += "}\n";
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Edits, VdfEditSequenceTable,
    ::testing::Values(
        edit_sequence_case{"between_entries_of_a_section_moves_those_after",
                           shapes_text,
                           {insert(3, "\t\"x\" \"8\"\n\t// note\n"), insert(11, "\t\t\"y\"\n\t\t{\n\t\t}\n"),
                            insert(0, "// head\n"), erase(4, 6), erase(9, 11), insert(17, "\"z\" \"9\"\n")}},
        edit_sequence_case{"comments_and_blank_lines_only", shapes_text, {insert(3, "\n// x\n\n"), erase(6, 7)}},
        edit_sequence_case{"inside_an_entry_is_read_again_whole",
                           shapes_text,
                           {insert(1, "// between key and brace\n"), insert(6, "inside\n"), erase(8, 9),
                            insert(12, "[$Y]\n"), erase(12, 13), erase(7, 8)}},
        edit_sequence_case{"condition_on_its_own_line_joins_the_entry_before", shapes_text, {insert(3, "[$Z]\n")}},
        edit_sequence_case{
            "entries_sharing_a_line", shapes_text, {erase(6, 7), insert(12, "\"l\" \"1\" \"m\" \"2\"\n")}},
        edit_sequence_case{"text_that_breaks_the_document_and_mends_it",
                           shapes_text,
                           {insert(3, "}\n"), erase(3, 4), insert(13, "\"n\"\n{\n"), insert(15, "}\n"), erase(10, 11),
                            insert(10, "\t}\n"), erase(0, 2), insert(0, "\"a\"\n{\n"), insert(2, "\"key\"\n"),
                            insert(3, "\"value\"\n")}},
        edit_sequence_case{"across_sections", shapes_text, {erase(9, 14), erase(0, 3)}},
        edit_sequence_case{"after_a_last_line_without_line_end",
                           "\"a\"\r\n{\r\n}\r\n\"b\" \"1\"",
                           {insert(4, "\"c\" \"2\""), append_to({"a"}, "\"d\" \"3\""), append_to({}, "// end")}},
        edit_sequence_case{"repeated_keys_take_the_last",
                           "\"s\"\n{\n\t\"a\" \"1\"\n}\n",
                           {append_to({"s"}, "\t\"A\" \"2\"\n"), insert(2, "\t\"a\" \"0\"\n"), erase(3, 4)}},
        edit_sequence_case{
            "into_an_empty_document", "", {insert(0, "\"a\"\n{\n}\n"), append_to({"a"}, "\"b\" \"1\"\n")}},
        // Lines 0 to 509 open 255 sections.
        edit_sequence_case{"nesting_past_the_deepest_allowed",
                           nested_text(255),
                           {insert(510, "\"deep\"\n{\n}\n"), insert(512, "\"deeper\"\n{\n}\n"), erase(512, 515),
                            insert(512, "\"deeper\" \"plain\"\n")}}),
    case_name<edit_sequence_case>);

TEST_F(VdfEditSequence, random_line_edits_match_a_fresh_parse)
{
    // Pieces that make whole entries, parts of entries and stray braces. An edit that leaves text
    // that does not read is undone by the next, so that most edits meet a parse to keep up to date.
    const std::vector<std::string> pieces{"\t\"p\" \"1\"\n",
                                          "\"q\"\n{\n\t\"r\" \"2\"\n}\n",
                                          "// comment\n",
                                          "\n",
                                          "}\n",
                                          "{\n",
                                          "\"s\"\n",
                                          "[$W]\n",
                                          "\"t\" \"a\nb\"\n",
                                          "\"u\" { \"v\" \"3\" }\n",
                                          "\"P\" \"4\" [$X]\n"};
    std::mt19937 random(20240611);
    VdfFile doc(write("in.vdf", shapes_text));
    for (int step = 0; step < 400; ++step) {
        const std::string text = doc.text();
        SCOPED_TRACE("edit " + std::to_string(step + 1) + " of the text:\n" + text);
        std::vector<std::size_t> line_starts{0};
        for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
            line_starts.push_back(at + 1);
        const std::size_t lines = line_starts.size() - 1;
        edit change;
        edit undo;
        if (lines > 0 && random() % 3 == 0) {
            const std::size_t begin = random() % lines;
            const std::size_t end = begin + 1 + random() % std::min<std::size_t>(4, lines - begin);
            change = erase(begin, end);
            undo = insert(begin, text.substr(line_starts[begin], line_starts[end] - line_starts[begin]));
        } else {
            const std::string& piece = pieces[random() % pieces.size()];
            const std::size_t at = random() % (lines + 1);
            change = insert(at, piece);
            undo = erase(at, at + static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n')));
        }
        if (!check_edit(doc, change))
            check_edit(doc, undo);
    }
}

// ---------------------------------------------------------------- failures

struct malformed_case {
    // Becomes the test's name, so it has to be unique in the table.
    const char* name;
    std::string text;
    int line;  // where the fault begins, which need not be where reading stopped
    // The message without the path and line, which the test puts in front by itself.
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

// A name for the test and the bytes that are placed in the middle of an otherwise valid value.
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

// FAIL() returns from the function it stands in, which must therefore return void; files after the
// failing one are not tried.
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

// Puts a plain entry at the deepest level, so that a test can show that the innermost section was
// really read.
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

TEST_F(VdfDocument, compilenewfile_failures_are_file_errors_naming_the_path_with_the_systems_code)
{
    const std::string source = write("in.vdf", config_text);
    const VdfFile doc(source);
    struct failure_case {
        std::string target;
        std::errc code;  // std::errc{} where the system reported nothing
    };
    for (const auto& test :
         {failure_case{path("no/such/dir/out.vdf"), std::errc::no_such_file_or_directory},
          failure_case{dir_.string(), std::errc::is_a_directory}, failure_case{source, std::errc{}}}) {
        try {
            doc.compilenewfile(test.target);
            ADD_FAILURE() << "no file_error for " << test.target;
        } catch (const file_error& error) {
            EXPECT_EQ(error.path, test.target) << error.what();
            EXPECT_EQ(error.code() == std::errc{}, test.code == std::errc{}) << error.what();
#ifndef _WIN32
            EXPECT_EQ(error.code().value(), static_cast<int>(test.code)) << error.what();
#endif
        }
    }
    EXPECT_EQ(read_bytes(source), config_text);
    if (fs::exists("/dev/full")) {
        EXPECT_THROW(doc.compilenewfile("/dev/full"), file_error);
    }
}

// ---------------------------------------------------------------- keys without the tree

/// Adds 400 copies of `real` damaged at random places: bytes cut out, `pieces` put in.
void add_damaged_copies(std::vector<std::string>& texts, const std::string& real,
                        const std::vector<std::string>& pieces, unsigned seed)
{
    // The seed comes from the caller, so each test has its own damage and gets the same texts in
    // every run.
    std::mt19937 random(seed);
    for (int i = 0; i < 400; ++i) {
        std::string text = real;
        // The bound is drawn again on each pass: the first change is certain, a second follows in
        // 2 of 3 cases, a third after that in 1 of 3, and there is never a fourth.
        for (int change = 0; change < 1 + static_cast<int>(random() % 3); ++change) {
            // May equal the text's size, which both erase and insert accept; erase also stops at
            // the end when fewer bytes are left than it was asked to cut.
            const std::size_t at = random() % (text.size() + 1);
            if (random() % 2 == 0)
                text.erase(at, random() % 40);
            else
                text.insert(at, pieces[random() % pieces.size()]);
        }
        texts.push_back(text);
    }
}

/// The keys of UserLocalConfigStore > Licenses as the document finds them.
std::optional<std::vector<std::string>> licence_keys_through_the_document(const std::string& text)
{
    try {
        const VdfEntry licences = VdfFile::from_text(text, "in.vdf").data()["UserLocalConfigStore"]["Licenses"];
        // "No such section" has to stay distinct from a section without entries, which gives an
        // empty list.
        if (!licences.is_section())
            return std::nullopt;
        return licences.keys();
    } catch (const format_error&) {
        // A text that does not read and one without the section both give no value, so the
        // comparison does not cover which of the two it was.
        return std::nullopt;
    } catch (const lookup_failure&) {
        return std::nullopt;
    }
}

// section_keys has to reach the same answer as the document without building its tree, also on
// broken text, where it must give nothing rather than the keys seen so far.
TEST(SectionKeys, agree_with_the_document_on_real_and_damaged_texts)
{
    // The real friends list with a licence list of the shape Steam writes put into its store.
    std::string real = read_bytes(data_file("localconfig.vdf"));
    // The first brace followed by a line end opens the store; adding 2 skips both characters, so
    // the new section becomes the store's first entry.
    const std::size_t store_open = real.find("{\n");
    ASSERT_NE(store_open, std::string::npos);
    real.insert(store_open + 2, "\t\"Licenses\"\n\t{\n\t\t\"12\"\n\t\t{\n\t\t\t\"TimeCreated\"\t\t\"1\"\n\t\t}\n"
                                "\t\t\"34\"\n\t\t{\n\t\t}\n\t}\n");
    // Checked against a fixed list first: if both readers gave nothing for the sound text, the
    // comparisons below would pass without testing anything.
    ASSERT_EQ(vdf::section_keys(real, "UserLocalConfigStore", "Licenses"), (std::vector<std::string>{"12", "34"}));
    // The handwritten texts aim at the lookup rules: letter case, an equal key later on that hides
    // the section with an empty one or a plain value, conditions, escapes in keys, and faults that
    // come after keys have already been read.
    std::vector<std::string> texts = {
        real,
        "\xEF\xBB\xBF" + real,
        "\"userlocalconfigstore\" { \"LICENSES\" { \"1\" \"\" \"2\" { } } }",
        "\"UserLocalConfigStore\" { \"Licenses\" { \"1\" \"\" } } \"UserLocalConfigStore\" { }",
        "\"UserLocalConfigStore\" { \"Licenses\" { \"1\" \"\" } \"Licenses\" \"x\" }",
        "\"UserLocalConfigStore\" { \"Licenses\" { \"1\" \"\" } \"licenses\" { \"2\" \"\" } }",
        "\"UserLocalConfigStore\" { \"Licenses\" [$WIN32] { \"a\\\"b\" \"\" // c\n \"3\" \"\" } }",
        "\"UserLocalConfigStore\" { \"Licenses\" { \"1\" \"unclosed } }",
        std::string("\"UserLocalConfigStore\" { \"Licenses\" { \"1\" \"\0\" } }", 49),  // a NUL byte
    };
    add_damaged_copies(texts, real, {"{", "}", "\"", "[$X]", "[$X", "\"Licenses\" { \"9\" \"\" }", "\\", "\n"},
                       20261214);
    for (const std::string& text : texts) {
        // Only the first 120 characters are shown, since the real text and its copies are long.
        SCOPED_TRACE(text.substr(0, 120));
        EXPECT_EQ(vdf::section_keys(text, "UserLocalConfigStore", "Licenses"), licence_keys_through_the_document(text));
    }
}

/// The friends of UserLocalConfigStore > friends with their names, as the document finds them.
std::optional<std::vector<vdf::keyed_field>> friends_through_the_document(const std::string& text)
{
    try {
        const VdfEntry friends = VdfFile::from_text(text, "in.vdf").data()["UserLocalConfigStore"]["friends"];
        // As for the licences, a plain value under this key gives no result, while an empty
        // section gives an empty list.
        if (!friends.is_section())
            return std::nullopt;
        std::vector<vdf::keyed_field> found;
        for (const auto& [uid, entry] : friends.items()) {
            std::optional<std::string> name;
            // contains() has to come first, because operator[] throws on a missing key and the
            // handler below would then drop the whole list. With equal keys the last decides: a
            // "name" section after a plain "name" leaves the friend without a name.
            if (entry.is_section() && entry.contains("name") && !entry["name"].is_section())
                name = entry["name"].value();
            // Entries without a usable name, plain values included, are still listed, so the order
            // and number of keys match the file.
            found.push_back({uid, name});
        }
        return found;
    } catch (const format_error&) {
        return std::nullopt;
    } catch (const lookup_failure&) {
        return std::nullopt;
    }
}

TEST(SectionKeys, friends_and_their_names_agree_with_the_document_on_real_and_damaged_texts)
{
    const std::string real = read_bytes(data_file("localconfig.vdf"));
    const auto real_friends = vdf::section_fields(real, "UserLocalConfigStore", "friends", "name");
    ASSERT_TRUE(real_friends.has_value());
    // Makes sure that the real file yields at least one name; a reader that found none would
    // otherwise be compared only on keys.
    EXPECT_GT(std::count_if(real_friends->begin(), real_friends->end(), [](const auto& f) { return f.value; }), 0);
    // Opens the store and the friends section; each text that uses it has to close both, apart
    // from those meant to be broken.
    const std::string f = "\"UserLocalConfigStore\" { \"friends\" { ";
    std::vector<std::string> texts = {
        real,
        "\xEF\xBB\xBF" + real,
        f + "\"1\" { \"name\" \"A\" \"NAME\" \"B\" } \"2\" \"plain\" \"3\" { } \"1\" { \"name\" \"C\" } } }",
        f + "\"1\" { \"name\" \"A\" \"name\" { \"x\" \"y\" } } \"2\" { \"name\" { } \"name\" \"D\" } } }",
        f + "\"1\" { \"x\" { \"name\" \"deep\" } \"name\" [$WIN32] \"E\\\"q\\n\" // c\n } } }",
        f + "\"1\" { \"name\" \"A\" } } \"friends\" \"x\" }",
        f + "\"1\" { \"name\" \"A\" } } } \"userlocalconfigstore\" { \"FRIENDS\" { \"2\" { \"Name\" \"B\" } } }",
        f + "\"1\" { \"name\" \"unclosed } } }",
    };
    add_damaged_copies(texts, real, {"{", "}", "\"", "[$X]", "\"name\" \"Z\"", "\"friends\" { \"9\" { } }", "\\", "\n"},
                       20261215);
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 120));
        EXPECT_EQ(vdf::section_fields(text, "UserLocalConfigStore", "friends", "name"),
                  friends_through_the_document(text));
    }

    // Read from a file in blocks, every entry, escape, comment and UTF-8 sequence falls across
    // a block's end somewhere.
    const auto file = fs::temp_directory_path() / ("zel-friends-" + std::to_string(std::random_device{}()) + ".vdf");
    // Shared by all the calls below, so bytes left from an earlier file or block size must not
    // show up in a later result.
    std::string buffer;
    // Takes every twentieth text: of the 8 listed and 400 damaged ones, those at 0, 20 and so on
    // up to 400, which makes 21.
    for (std::size_t i = 0; i < texts.size(); i += 20) {
        std::ofstream(file, std::ios::binary) << texts[i];
        // The in-memory reader was compared with the document above, so it can serve as the
        // reference here.
        const auto expected = vdf::section_fields(texts[i], "UserLocalConfigStore", "friends", "name");
        // Blocks of one byte split every token that is longer than that, while 1 << 20 is meant to
        // take a text in a single block.
        for (const std::size_t block : {1, 2, 3, 5, 64, 1 << 20})
            EXPECT_EQ(vdf::file_section_fields(file.string(), buffer, "UserLocalConfigStore", "friends", "name", block),
                      expected)
                << "text " << i << ", blocks of " << block;
    }
    const std::string accents = f + "\"1\" { \"name\" \"Ren\xC3\xA9 \xE5\xB1\xB1\xF0\x9F\x98\x80\" } } }";
    // Cutting 9 bytes removes the 7 closing characters and the last two bytes of the emoji. What
    // is left, F0 9F, is followed by the unfinished E5 B1, so this text has broken sequences
    // inside the name. The others add a byte order mark in front and a NUL byte at the very end,
    // after the last brace.
    for (const std::string& text : {accents, accents.substr(0, accents.size() - 9) + "\xE5\xB1\" } } }",
                                    "\xEF\xBB\xBF" + accents, accents + std::string(1, '\0')}) {
        std::ofstream(file, std::ios::binary) << text;
        // Characters here take up to four bytes, so blocks of 1 to 5 bytes cut them at different
        // places, and the bytes already read have to be carried over to the next block.
        for (const std::size_t block : {1, 2, 3, 4, 5})
            EXPECT_EQ(vdf::file_section_fields(file.string(), buffer, "UserLocalConfigStore", "friends", "name", block),
                      friends_through_the_document(text))
                << "blocks of " << block;
    }
    fs::remove(file);
}

}  // namespace
