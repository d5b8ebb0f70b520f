// The readers of one section's keys without the document's tree: they find what the document
// finds, on real and damaged texts.
#include "vdf/section_keys.h"
#include "vdf/vdf_file.h"
#include "vdf_document_test.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace vdf_test;

namespace {

/// Adds 400 copies of `real` damaged at random places: bytes cut out, `pieces` put in.
void add_damaged_copies(std::vector<std::string>& texts, const std::string& real,
                        const std::vector<std::string>& pieces, unsigned seed)
{
    std::mt19937 random(seed);
    for (int i = 0; i < 400; ++i) {
        std::string text = real;
        for (int change = 0; change < 1 + static_cast<int>(random() % 3); ++change) {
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
        if (!licences.is_section())
            return std::nullopt;
        return licences.keys();
    } catch (const format_error&) {
        return std::nullopt;
    } catch (const lookup_failure&) {
        return std::nullopt;
    }
}

TEST(SectionKeys, agree_with_the_document_on_real_and_damaged_texts)
{
    // The real friends list with a licence list of the shape Steam writes put into its store.
    std::string real = read_bytes(data_file("localconfig.vdf"));
    const std::size_t store_open = real.find("{\n");
    ASSERT_NE(store_open, std::string::npos);
    real.insert(store_open + 2, "\t\"Licenses\"\n\t{\n\t\t\"12\"\n\t\t{\n\t\t\t\"TimeCreated\"\t\t\"1\"\n\t\t}\n"
                                "\t\t\"34\"\n\t\t{\n\t\t}\n\t}\n");
    ASSERT_EQ(vdf::section_keys(real, "UserLocalConfigStore", "Licenses"), (std::vector<std::string>{"12", "34"}));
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
        SCOPED_TRACE(text.substr(0, 120));
        EXPECT_EQ(vdf::section_keys(text, "UserLocalConfigStore", "Licenses"), licence_keys_through_the_document(text));
    }
}

/// The friends of UserLocalConfigStore > friends with their names, as the document finds them.
std::optional<std::vector<vdf::keyed_field>> friends_through_the_document(const std::string& text)
{
    try {
        const VdfEntry friends = VdfFile::from_text(text, "in.vdf").data()["UserLocalConfigStore"]["friends"];
        if (!friends.is_section())
            return std::nullopt;
        std::vector<vdf::keyed_field> found;
        for (const auto& [uid, entry] : friends.items()) {
            std::optional<std::string> name;
            if (entry.is_section() && entry.contains("name") && !entry["name"].is_section())
                name = entry["name"].value();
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
    EXPECT_GT(std::count_if(real_friends->begin(), real_friends->end(), [](const auto& f) { return f.value; }), 0);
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
    std::string buffer;
    for (std::size_t i = 0; i < texts.size(); i += 20) {
        std::ofstream(file, std::ios::binary) << texts[i];
        const auto expected = vdf::section_fields(texts[i], "UserLocalConfigStore", "friends", "name");
        for (const std::size_t block : {1, 2, 3, 5, 64, 1 << 20})
            EXPECT_EQ(vdf::file_section_fields(file.string(), buffer, "UserLocalConfigStore", "friends", "name", block),
                      expected)
                << "text " << i << ", blocks of " << block;
    }
    const std::string accents = f + "\"1\" { \"name\" \"Ren\xC3\xA9 \xE5\xB1\xB1\xF0\x9F\x98\x80\" } } }";
    for (const std::string& text : {accents, accents.substr(0, accents.size() - 9) + "\xE5\xB1\" } } }",
                                    "\xEF\xBB\xBF" + accents, accents + std::string(1, '\0')}) {
        std::ofstream(file, std::ios::binary) << text;
        for (const std::size_t block : {1, 2, 3, 4, 5})
            EXPECT_EQ(vdf::file_section_fields(file.string(), buffer, "UserLocalConfigStore", "friends", "name", block),
                      friends_through_the_document(text))
                << "blocks of " << block;
    }
    fs::remove(file);
}

}  // namespace
