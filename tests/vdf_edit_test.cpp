// Editing the text VDF document: each edit keeps the rest of the file byte for byte, and any
// sequence of edits leaves the document as a fresh parse of its text would be.
#include "vdf/vdf_file.h"
#include "vdf_document_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace vdf_test;

namespace {

// ---------------------------------------------------------------- edits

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
        out.push_back(indent + key + (entry.is_section() ? " {}" : " = " + entry.value()) + " lines " +
                      std::to_string(entry.start()) + "-" + std::to_string(entry.end()) + ": " + entry.getraw());
        if (entry.is_section())
            describe(entry, out, indent + "  ");
    }
}

std::vector<std::string> describe(const VdfEntry& root)
{
    std::vector<std::string> out{"root lines " + std::to_string(root.start()) + "-" + std::to_string(root.end())};
    describe(root, out, "  ");
    return out;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

using edit = std::function<void(VdfFile&)>;

VdfEntry section_at(const VdfFile& doc, const std::vector<std::string>& keys)
{
    VdfEntry entry = doc.data();
    for (const auto& key : keys)
        entry = entry[key];
    return entry;
}

edit append_to(std::vector<std::string> keys, std::string raw)
{
    return [=](VdfFile& doc) { section_at(doc, keys).append(raw); };
}

edit clear(std::vector<std::string> keys)
{
    return [=](VdfFile& doc) { section_at(doc, keys).clear(); };
}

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
        std::optional<VdfEntry> before;
        std::vector<std::string> before_description;
        try {
            before = doc.data();
            before_description = describe(*before);
        } catch (const format_error&) {
        }
        change(doc);
        if (before) {
            EXPECT_EQ(describe(*before), before_description) << "an entry taken before the edit changed";
        }

        const std::string fresh_path = write("fresh.vdf", doc.text());
        std::string fresh_error;
        std::vector<std::string> fresh_description;
        try {
            fresh_description = describe(VdfFile(fresh_path).data());
        } catch (const format_error& error) {
            fresh_error = replaced(error.what(), fresh_path, doc.path());
        }
        try {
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

}  // namespace
