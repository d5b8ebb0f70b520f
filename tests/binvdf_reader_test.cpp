// The binary cache reader on the older layouts: records, fixed fields, texts, limits and failures.
#include "binvdf/binvdf.h"
#include "binvdf_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

using namespace binvdf_bytes;
namespace fs = std::filesystem;

namespace {

binvdf::package_cache read_packages(const std::string& bytes, const binvdf::id_set& limit = {})
{
    const cache_file file(bytes);
    std::ostringstream diagnostics;
    auto result = binvdf::parsepkginfo(file.path(), limit, diagnostics);
    EXPECT_EQ(diagnostics.str(), "");
    return result;
}

binvdf::app_cache read_apps(const std::string& bytes, const binvdf::id_set& limit = {})
{
    const cache_file file(bytes);
    std::ostringstream diagnostics;
    auto result = binvdf::parseappinfo(file.path(), limit, diagnostics);
    EXPECT_EQ(diagnostics.str(), "");
    return result;
}

// The message of the format_error that `parse` throws for the bytes, without the file name.
std::string format_failure(const std::string& bytes,
                           const std::function<void(const std::string&, std::ostream&)>& parse,
                           std::string* diagnostics = nullptr)
{
    const cache_file file(bytes);
    std::ostringstream printed;
    try {
        parse(file.path(), printed);
    } catch (const format_error& error) {
        EXPECT_EQ(error.path, file.path());
        EXPECT_TRUE(error.offset.has_value());
        EXPECT_EQ(error.line, std::nullopt);
        if (diagnostics)
            *diagnostics = printed.str();
        const std::string message = error.what();
        const std::string prefix = file.path() + ": ";
        EXPECT_EQ(message.substr(0, prefix.size()), prefix);
        return message.substr(prefix.size());
    }
    ADD_FAILURE() << "no format_error";
    return {};
}

std::string package_failure(const std::string& bytes, const binvdf::id_set& limit = {},
                            std::string* diagnostics = nullptr)
{
    return format_failure(
        bytes, [&](const std::string& path, std::ostream& out) { binvdf::parsepkginfo(path, limit, out); },
        diagnostics);
}

std::string app_failure(const std::string& bytes, const binvdf::id_set& limit = {}, std::string* diagnostics = nullptr)
{
    return format_failure(
        bytes, [&](const std::string& path, std::ostream& out) { binvdf::parseappinfo(path, limit, out); },
        diagnostics);
}

std::uint64_t integer_at(const binvdf::record& rec, std::string_view name)
{
    return rec.at(name).as_integer();
}

std::string text_at(const binvdf::record& rec, std::string_view name)
{
    return std::string(rec.at(name).as_text());
}

std::vector<std::string> names_of(const binvdf::record& rec)
{
    std::vector<std::string> names;
    for (const binvdf::field& item : rec)
        names.emplace_back(item.name);
    return names;
}

std::string nested_sections(int depth)
{
    std::string record = int32("v", 1);
    for (int i = 0; i < depth; ++i)
        record = section("a", record);
    return record + end_of_record;
}

}  // namespace

TEST(BinvdfRecords, reads_each_kind_of_value)
{
    // The twelve bytes of a record holding the record a, which holds the 32-bit integer b = 5.
    const std::string twelve("\x00"
                             "a\x00"
                             "\x02"
                             "b\x00"
                             "\x05\x00\x00\x00"
                             "\x08\x08",
                             12);
    const std::string record =
        twelve.substr(0, 11) + text("t", "xy") + int64("l", 0x0102030405060708) + section("e", "") + end_of_record;
    const auto cache = read_packages(package_cache(package_entry(7, record)));
    const binvdf::record package = cache.pkgs.at(7);

    EXPECT_EQ(names_of(package), (std::vector<std::string>{"sha1", "change", "a", "t", "l", "e"}));
    const binvdf::record a = package.at("a").as_record();
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(a.at("b").type(), binvdf::kind::uint32);
    EXPECT_EQ(integer_at(a, "b"), 5u);
    EXPECT_EQ(text_at(package, "t"), "xy");
    EXPECT_EQ(package.at("l").type(), binvdf::kind::uint64);
    EXPECT_EQ(integer_at(package, "l"), 0x0102030405060708u);
    EXPECT_TRUE(package.at("e").as_record().empty());
    EXPECT_FALSE(package.find("missing"));
    EXPECT_THROW(package.at("missing"), lookup_failure);
    EXPECT_THROW(package.at("t").as_record(), lookup_failure);
    EXPECT_THROW(package.at("a").as_integer(), lookup_failure);
}

TEST(BinvdfRecords, later_entry_of_a_name_replaces_the_value_in_the_first_place)
{
    const std::string record = int32("a", 1) + section("x", int32("a", 9) + int32("n", 1)) + text("b", "first") +
                               int32("a", 2) + section("x", int32("m", 3)) + text("b", "second") + end_of_record;
    const auto cache = read_packages(package_cache(package_entry(7, record)));
    const binvdf::record package = cache.pkgs.at(7);

    EXPECT_EQ(names_of(package), (std::vector<std::string>{"sha1", "change", "a", "x", "b"}));
    EXPECT_EQ(integer_at(package, "a"), 2u);
    EXPECT_EQ(names_of(package.at("x").as_record()), std::vector<std::string>{"m"});
    EXPECT_EQ(text_at(package, "b"), "second");
}

TEST(BinvdfRecords, entry_named_like_a_fixed_field_replaces_it)
{
    const auto packages = read_packages(package_cache(package_entry(7, text("change", "mine") + end_of_record)));
    EXPECT_EQ(text_at(packages.pkgs.at(7), "change"), "mine");
    EXPECT_EQ(names_of(packages.pkgs.at(7)), (std::vector<std::string>{"sha1", "change"}));

    const auto apps = read_apps(app_cache(app_entry(7, int32("data_pos", 1) + end_of_record)));
    EXPECT_EQ(integer_at(apps.apps.at(7), "data_pos"), 1u);
}

TEST(BinvdfRecords, nesting_is_bounded_without_exhausting_the_stack)
{
    EXPECT_NO_THROW(read_packages(package_cache(package_entry(1, nested_sections(63)))));
    // Offset of the 64th nested section's type byte: ID, SHA-1, change, then 63 sections "a".
    EXPECT_EQ(package_failure(package_cache(package_entry(1, nested_sections(64)))),
              "at offset " + std::to_string(4 * 2 + 28 + 63 * 3) + ": records nest more than 64 levels deep");

    std::string deep;
    for (int i = 0; i < 200000; ++i)
        deep += std::string("\x00"
                            "a\x00",
                            3);
    EXPECT_NE(package_failure(package_cache(package_entry(1, deep))).find("records nest more than 64 levels deep"),
              std::string::npos);
}

TEST(BinvdfTexts, invalid_utf8_is_read_as_latin1_text_by_text)
{
    struct text_case {
        std::string raw;
        std::string decoded;
    };
    const std::vector<text_case> cases = {
        {"\xE9", "\xC3\xA9"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"caf\xC3\xA9 ok", "caf\xC3\xA9 ok"},
        {"plain ascii, longer than a word", "plain ascii, longer than a word"},
        {"abcdefgh\xE9", "abcdefgh\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // U+1F600
        {"\xEF\xBF\xBF", "\xEF\xBF\xBF"},                          // U+FFFF is valid UTF-8
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                          // overlong '/'
        {"\xE0\x80\xAF", "\xC3\xA0\xC2\x80\xC2\xAF"},              // overlong '/' in three bytes
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},              // surrogate U+D800
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},  // above U+10FFFF
        {"\xE2\x82", "\xC3\xA2\xC2\x82"},                          // cut short
        {"\x80", "\xC2\x80"},                                      // lone continuation byte
        {"\xFF\xFE", "\xC3\xBF\xC3\xBE"},
    };
    std::string record;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string number = std::to_string(i);
        record += text("t" + number, cases[i].raw) + int32("n" + number + cases[i].raw, static_cast<std::uint32_t>(i));
    }
    const auto cache = read_packages(package_cache(package_entry(1, record + end_of_record)));
    const binvdf::record package = cache.pkgs.at(1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(text_at(package, "t" + std::to_string(i)), cases[i].decoded);
        EXPECT_EQ(integer_at(package, "n" + std::to_string(i) + cases[i].decoded), i);
    }
}

TEST(BinvdfTexts, long_texts_and_many_entries_cross_the_read_blocks)
{
    const std::string long_text(3'000'000, 'x');
    std::string many;
    for (std::uint32_t i = 0; i < 200'000; ++i)
        many += int32(std::to_string(i), i);
    const std::string bytes = package_cache(package_entry(1, text("long", long_text) + section("many", many) +
                                                                 text("caf\xE9", long_text + "\xE9") + end_of_record));
    const auto cache = read_packages(bytes);
    const binvdf::record package = cache.pkgs.at(1);
    EXPECT_EQ(text_at(package, "long"), long_text);
    EXPECT_EQ(text_at(package, "caf\xC3\xA9"), long_text + "\xC3\xA9");
    const binvdf::record numbers = package.at("many").as_record();
    ASSERT_EQ(numbers.size(), 200'000u);
    std::uint32_t expected = 0;
    for (const binvdf::field& item : numbers) {
        ASSERT_EQ(item.name, std::to_string(expected));
        ASSERT_EQ(item.value.as_integer(), expected);
        ++expected;
    }

    const std::string unended = bytes.substr(0, 8 + 28 + 1 + 5 + 2'000'000);
    EXPECT_EQ(package_failure(unended), "at offset 42: file ends inside a text of package 1");
}

TEST(BinvdfTexts, names_that_decode_alike_are_one_name)
{
    const auto cache =
        read_packages(package_cache(package_entry(1, int32("caf\xE9", 1) + int32("caf\xC3\xA9", 2) + end_of_record)));
    const binvdf::record package = cache.pkgs.at(1);
    EXPECT_EQ(package.size(), 3u);
    EXPECT_EQ(integer_at(package, "caf\xC3\xA9"), 2u);
}

TEST(BinvdfTexts, long_names_repeated_over_many_records_stay_one_name)
{
    // Names longer than a machine word take another path through the name table than short ones.
    const std::string long_name = "a_name_longer_than_sixteen_bytes";
    const std::string latin1_name = "another long name \xE9\xE9 in Latin-1";
    std::string entries;
    for (std::uint32_t id = 0; id < 5000; ++id)
        entries += package_entry(id, int32(long_name, id) + text(latin1_name, "v" + std::to_string(id)) +
                                         section(latin1_name + " record", int32(long_name, 7)) +
                                         int32(long_name, id + 1) + end_of_record);
    const auto cache = read_packages(package_cache(entries));
    ASSERT_EQ(cache.pkgs.size(), 5000u);
    const std::string decoded = "another long name \xC3\xA9\xC3\xA9 in Latin-1";
    for (std::uint32_t id = 0; id < 5000; id += 499) {
        const binvdf::record package = cache.pkgs.at(id);
        EXPECT_EQ(names_of(package),
                  (std::vector<std::string>{"sha1", "change", long_name, decoded, decoded + " record"}));
        EXPECT_EQ(integer_at(package, long_name), id + 1);
        EXPECT_EQ(text_at(package, decoded), "v" + std::to_string(id));
        EXPECT_EQ(integer_at(package.at(decoded + " record").as_record(), long_name), 7u);
    }
}

TEST(BinvdfPackages, fixed_fields_are_held_as_text)
{
    const std::string sha1("\x01\x23\x45\x67\x89\xAB\xCD\xEF\x00\xFF\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0", 20);
    const std::string bytes = u32le(packages_v39) + u32le(0) + u32le(3) + sha1 + u32le(0x0ABC0) + end_of_record +
                              u32le(4) + sha1_bytes() + u32le(0) + end_of_record + u32le(0xFFFFFFFF);
    const auto cache = read_packages(bytes);
    EXPECT_EQ(cache.version, "0x6565527");
    EXPECT_EQ(cache.universe, "0x0");
    EXPECT_EQ(text_at(cache.pkgs.at(3), "sha1"), "0123456789ABCDEF00FF102030405060708090A0");
    EXPECT_EQ(text_at(cache.pkgs.at(3), "change"), "0xabc0");
    EXPECT_EQ(text_at(cache.pkgs.at(4), "change"), "0x0");
}

TEST(BinvdfPackages, list_ends_only_at_its_terminator)
{
    EXPECT_TRUE(read_packages(package_cache("")).pkgs.empty());

    const auto cache = read_packages(
        package_cache(package_entry(0, int32("zero", 0) + end_of_record) + package_entry(0xFFFFFFFE, end_of_record)) +
        "trailing bytes are not read");
    EXPECT_EQ(cache.pkgs.size(), 2u);
    EXPECT_EQ(integer_at(cache.pkgs.at(0), "zero"), 0u);
}

TEST(BinvdfPackages, later_package_of_an_id_wins)
{
    const auto cache =
        read_packages(package_cache(package_entry(5, int32("v", 1) + end_of_record) + package_entry(6, end_of_record) +
                                    package_entry(5, int32("w", 2) + end_of_record, 0x99)));
    EXPECT_EQ(names_of(cache.pkgs.at(5)), (std::vector<std::string>{"sha1", "change", "w"}));
    EXPECT_EQ(text_at(cache.pkgs.at(5), "change"), "0x99");
}

TEST(BinvdfPackages, limit_keeps_the_listed_packages_but_every_package_is_read)
{
    const std::string entries =
        package_entry(1, end_of_record) + package_entry(2, end_of_record) + package_entry(3, end_of_record);
    EXPECT_EQ(read_packages(package_cache(entries), {}).pkgs.size(), 3u);
    const auto limited = read_packages(package_cache(entries), {2, 3, -1, 4294967297});
    EXPECT_EQ(limited.pkgs.size(), 2u);
    EXPECT_EQ(limited.pkgs.count(1), 0u);
    EXPECT_TRUE(read_packages(package_cache(entries), {99}).pkgs.empty());

    const std::string broken = package_cache(entries + package_entry(4, "\x03" + cstr("bad") + end_of_record));
    EXPECT_NE(package_failure(broken, {99}).find("unknown type byte"), std::string::npos);
}

TEST(BinvdfApps, fixed_fields_and_entry_position)
{
    app_fields fields;
    fields.unknown1 = 0xDEADBEEF;
    fields.last_updated = 1700000000;
    fields.access_token = 0x1122334455667788;
    fields.sha1 = std::string(20, '\xAB');
    fields.change = 0x1F;
    const std::string record = section("appinfo", section("common", text("name", "Game"))) + end_of_record;
    const auto cache = read_apps(app_cache(app_entry(9, end_of_record) + app_entry(70, record, fields)));
    EXPECT_EQ(cache.version, "0x7564427");
    EXPECT_EQ(cache.universe, "0x1");
    const binvdf::record app = cache.apps.at(70);
    EXPECT_EQ(names_of(app), (std::vector<std::string>{"data_size", "data_pos", "unknown1", "last_updated",
                                                       "access_token", "sha1", "change", "appinfo"}));
    EXPECT_EQ(integer_at(app, "data_size"), 40 + record.size());
    EXPECT_EQ(integer_at(app, "data_pos"), 8u + 8 + 40 + 1 + 8);
    EXPECT_EQ(integer_at(app, "unknown1"), 0xDEADBEEFu);
    EXPECT_EQ(integer_at(app, "last_updated"), 1700000000u);
    EXPECT_EQ(app.at("access_token").type(), binvdf::kind::uint64);
    EXPECT_EQ(integer_at(app, "access_token"), 0x1122334455667788u);
    EXPECT_EQ(text_at(app, "sha1"), "ABABABABABABABABABABABABABABABABABABABAB");
    EXPECT_EQ(text_at(app, "change"), "0x1f");
    EXPECT_EQ(text_at(app.at("appinfo").as_record().at("common").as_record(), "name"), "Game");
}

TEST(BinvdfApps, list_ends_only_at_app_id_zero)
{
    EXPECT_TRUE(read_apps(app_cache("")).apps.empty());
    EXPECT_TRUE(read_apps(app_cache("") + app_entry(5, end_of_record)).apps.empty());
    const auto cache = read_apps(app_cache(app_entry(0xFFFFFFFF, int32("v", 1) + end_of_record)));
    EXPECT_EQ(integer_at(cache.apps.at(0xFFFFFFFF), "v"), 1u);
}

TEST(BinvdfApps, later_app_of_an_id_wins)
{
    const auto cache =
        read_apps(app_cache(app_entry(5, int32("v", 1) + end_of_record) + app_entry(5, int32("w", 2) + end_of_record)));
    EXPECT_FALSE(cache.apps.at(5).find("v"));
    EXPECT_EQ(integer_at(cache.apps.at(5), "w"), 2u);
}

TEST(BinvdfApps, limit_parses_only_the_listed_apps)
{
    // App 8 has an unknown type byte and a size one byte larger than its record.
    const std::string broken = app_entry(8, "\x03" + cstr("bad") + u32le(0) + end_of_record + "x", {}, false, 0);
    const std::string bytes =
        app_cache(app_entry(7, int32("v", 1) + end_of_record) + broken + app_entry(9, end_of_record));

    const auto cache = read_apps(bytes, {7, 9});
    EXPECT_EQ(cache.apps.size(), 2u);
    EXPECT_EQ(integer_at(cache.apps.at(7), "v"), 1u);
    EXPECT_TRUE(read_apps(bytes, {-5, 4294967303, 1000}).apps.empty());
    EXPECT_NE(app_failure(bytes, {}).find("unknown type byte"), std::string::npos);
}

TEST(BinvdfApps, apps_passed_over_and_parsed_across_the_read_blocks)
{
    // 3,000 apps of about 1 KB, some of them several blocks long, passed over but for a few
    // spread through the file, the last one at its very end.
    std::string entries;
    std::map<std::uint32_t, std::uint64_t> positions;
    for (std::uint32_t id = 1; id <= 3000; ++id) {
        const std::string filler(id % 500 == 0 ? 700'000 : 900 + id % 300, 'f');
        const std::string record = section("appinfo", text("filler", filler) + int32("appid", id)) + end_of_record;
        positions[id] = 8 + entries.size() + 8;
        entries += app_entry(id, record);
    }
    const binvdf::id_set wanted = {1, 499, 500, 1777, 2999, 3000};
    const auto cache = read_apps(app_cache(entries), wanted);
    ASSERT_EQ(cache.apps.size(), wanted.size());
    for (const std::int64_t id : wanted) {
        const binvdf::record app = cache.apps.at(static_cast<std::uint32_t>(id));
        EXPECT_EQ(integer_at(app, "data_pos"), positions.at(static_cast<std::uint32_t>(id))) << id;
        EXPECT_EQ(integer_at(app.at("appinfo").as_record(), "appid"), static_cast<std::uint64_t>(id));
    }
}

TEST(BinvdfApps, size_of_a_parsed_app_must_match_its_record)
{
    const std::string record = int32("v", 1) + end_of_record;
    const std::size_t after_record = 8 + 8 + 40 + record.size();
    EXPECT_EQ(app_failure(app_cache(app_entry(7, record, {}, false, -1))),
              "at offset " + std::to_string(after_record) + ": app 7 ends here, but its size puts its end at offset " +
                  std::to_string(after_record - 1));
    EXPECT_EQ(app_failure(app_cache(app_entry(7, record + "x", {}, false, 0))),
              "at offset " + std::to_string(after_record) + ": app 7 ends here, but its size puts its end at offset " +
                  std::to_string(after_record + 1));

    // Skipped, the same fault goes unnoticed: reading goes on where the size leads.
    const auto cache = read_apps(app_cache(app_entry(7, record + "x") + app_entry(8, record)), {8});
    EXPECT_EQ(cache.apps.size(), 1u);
    EXPECT_EQ(integer_at(cache.apps.at(8), "data_pos"), 8u + 8 + 40 + record.size() + 1 + 8);
}

TEST(BinvdfApps, size_past_the_end_fails_cleanly)
{
    const std::string bytes = u32le(apps_v27) + u32le(1) + u32le(7) + u32le(0xFFFFFFF0) + std::string(30, 'x');
    EXPECT_EQ(app_failure(bytes, {8}), "at offset 16: file ends inside app 7, whose size reaches past it");
    EXPECT_EQ(app_failure(bytes, {7}), "at offset 32: file ends inside the SHA-1 of app 7");
}

TEST(BinvdfFailures, each_read_position_of_a_package_cache_fails_when_cut)
{
    const std::string record = section("a", text("t", "xy") + int32("i", 1) + int64("l", 2)) + end_of_record;
    const std::string bytes = package_cache(package_entry(7, record));
    const std::size_t rec = 8 + 4 + 20 + 4;  // where the record begins
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {0, "at offset 0: file ends inside the version"},
        {3, "at offset 0: file ends inside the version"},
        {5, "at offset 4: file ends inside the universe"},
        {8, "at offset 8: file ends before the end of the package list"},
        {10, "at offset 8: file ends inside a package ID"},
        {12, "at offset 12: file ends inside the SHA-1 of package 7"},
        {31, "at offset 12: file ends inside the SHA-1 of package 7"},
        {34, "at offset 32: file ends inside the change number of package 7"},
        {rec, "at offset 36: file ends where a type byte is expected in package 7"},
        {rec + 1, "at offset 37: file ends inside a text of package 7"},
        {rec + 2, "at offset 37: file ends inside a text of package 7"},
        {rec + 3, "at offset 39: file ends where a type byte is expected in package 7"},
        {rec + 5, "at offset 40: file ends inside a text of package 7"},
        {rec + 7, "at offset 42: file ends inside a text of package 7"},
        {rec + 13, "at offset 48: file ends inside a 32-bit integer of package 7"},
        {rec + 22, "at offset 55: file ends inside a 64-bit integer of package 7"},
        {rec + 27, "at offset 63: file ends where a type byte is expected in package 7"},
        {rec + 28, "at offset 64: file ends where a type byte is expected in package 7"},
        {rec + 29, "at offset 65: file ends before the end of the package list"},
        {rec + 31, "at offset 65: file ends inside a package ID"},
    };
    for (const auto& [cut, message] : cases) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        EXPECT_EQ(package_failure(bytes.substr(0, cut)), message);
    }
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_NE(package_failure(bytes.substr(0, cut)), "") << "cut at " << cut;
}

TEST(BinvdfFailures, each_read_position_of_an_app_cache_fails_when_cut)
{
    const std::string record = section("appinfo", text("name", "x")) + end_of_record;
    const std::string bytes = app_cache(app_entry(7, record));
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {2, "at offset 0: file ends inside the version"},
        {6, "at offset 4: file ends inside the universe"},
        {8, "at offset 8: file ends before the end of the app list"},
        {11, "at offset 8: file ends inside an app ID"},
        {14, "at offset 12: file ends inside the size of app 7"},
        {18, "at offset 16: file ends inside the first field of app 7"},
        {22, "at offset 20: file ends inside the update time of app 7"},
        {30, "at offset 24: file ends inside the access token of app 7"},
        {40, "at offset 32: file ends inside the SHA-1 of app 7"},
        {55, "at offset 52: file ends inside the change number of app 7"},
        {56, "at offset 56: file ends where a type byte is expected in app 7"},
        {60, "at offset 57: file ends inside a text of app 7"},
        {56 + record.size(),
         "at offset " + std::to_string(56 + record.size()) + ": file ends before the end of the app list"},
    };
    for (const auto& [cut, message] : cases) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        EXPECT_EQ(app_failure(bytes.substr(0, cut)), message);
    }
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        EXPECT_NE(app_failure(bytes.substr(0, cut)), "") << "cut at " << cut;
        EXPECT_NE(app_failure(bytes.substr(0, cut), {8}), "") << "cut at " << cut;
    }
}

TEST(BinvdfFailures, unknown_type_byte_prints_two_lines_and_fails)
{
    const std::string rest = cstr("it's") + end_of_record + end_of_record;
    const std::string bytes = package_cache(package_entry(7, text("ok", "1") + "\x03" + cstr("bad") + rest));
    std::string diagnostics;
    EXPECT_EQ(package_failure(bytes, {}, &diagnostics), "at offset 42: unknown type byte b'\\x03' of the entry 'bad'");
    EXPECT_EQ(diagnostics, "unknown\t b'\\x03' bad\nb\"it's\\x00\\x08\\x08\\xff\\xff\\xff\\xff\"\n");

    // At most 50 bytes follow; a Latin-1 name is shown decoded.
    const std::string long_rest = std::string(60, 'a');
    const std::string apps = app_cache(app_entry(7, "\x0A" + cstr("caf\xE9") + long_rest));
    app_failure(apps, {}, &diagnostics);
    EXPECT_EQ(diagnostics, "unknown\t b'\\n' caf\xC3\xA9\nb'" + std::string(50, 'a') + "'\n");
}

TEST(BinvdfFailures, unknown_type_byte_after_a_package_id_in_each_layout)
{
    // A whole package, then one whose record holds its packageid and then an entry of an unknown
    // type, in the older layout, in the newer one, and in the older one under the newer version
    // number (both reads fail: the one that got through the first package tells). The lookup of
    // -f says the same, whether or not the package is wanted.
    struct type_case {
        std::string type;
        std::string rest;  // the bytes after the entry's name, up to the package's end
        std::string shown_type;
        std::string shown_rest;  // the 50 bytes after the name at most, to the end of the file
    };
    const std::vector<type_case> types = {
        {"\x03", std::string(60, 'z') + end_of_record, "b'\\x03'", "b'" + std::string(50, 'z') + "'"},
        {"\"", std::string(60, 'z') + end_of_record, "b'\"'", "b'" + std::string(50, 'z') + "'"},
        {"\\", std::string(60, 'z') + end_of_record, "b'\\\\'", "b'" + std::string(50, 'z') + "'"},
        {"\xff", "ab" + end_of_record, "b'\\xff'", "b'ab\\x08\\xff\\xff\\xff\\xff'"},
    };
    const std::string token = u64le(0x1122334455667788);
    const struct {
        const char* what;
        std::uint32_t version;
        const std::string* token;
    } layouts[] = {
        {"older layout", packages_v39, nullptr},
        {"newer layout", packages_v40, &token},
        {"older layout under the newer version", packages_v40, nullptr},
    };
    for (const auto& layout : layouts) {
        for (const auto& test : types) {
            SCOPED_TRACE(std::string(layout.what) + ", type " + test.shown_type);
            const std::string whole =
                package_entry(5, section("5", int32("packageid", 5)) + end_of_record, 0x10, layout.token);
            const std::string record = int32("packageid", 7) + test.type + cstr("broken") + test.rest;
            const std::string bytes =
                package_cache(whole + package_entry(7, record, 0x10, layout.token), layout.version);
            const std::size_t offset = 8 + whole.size() + 28 + (layout.token ? 8 : 0) + int32("packageid", 7).size();
            const std::string message = "at offset " + std::to_string(offset) + ": unknown type byte " +
                                        test.shown_type + " of the entry 'broken'";
            const std::string lines = "unknown\t " + test.shown_type + " broken\n" + test.shown_rest + "\n";
            std::string diagnostics;
            EXPECT_EQ(package_failure(bytes, {}, &diagnostics), message);
            EXPECT_EQ(diagnostics, lines);
            for (const std::vector<std::uint32_t>& wanted :
                 {std::vector<std::uint32_t>{7}, std::vector<std::uint32_t>{}}) {
                diagnostics.clear();
                const auto lookup = [&](const std::string& path, std::ostream& out) {
                    binvdf::find_package_apps(path, wanted, {500}, out);
                };
                EXPECT_EQ(format_failure(bytes, lookup, &diagnostics), message) << "wanted: " << wanted.size();
                EXPECT_EQ(diagnostics, lines) << "wanted: " << wanted.size();
            }
        }
    }
}

TEST(BinvdfFailures, byte_literal_follows_the_quote_rules)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "b''"},
        {"abc ~", "b'abc ~'"},
        {"it's", "b\"it's\""},
        {"say \"hi\"", "b'say \"hi\"'"},
        {"it's \"x\"", "b'it\\'s \"x\"'"},
        {"a\\b", "b'a\\\\b'"},
        {"'\\", "b\"'\\\\\""},
        {"\t\n\r", "b'\\t\\n\\r'"},
        {std::string("\x00\x1F\x7F\x80\xFF", 5), "b'\\x00\\x1f\\x7f\\x80\\xff'"},
    };
    for (const auto& [bytes, literal] : cases)
        EXPECT_EQ(binvdf::byte_literal(bytes), literal);
}

TEST(BinvdfFailures, unreadable_file_names_the_file_and_the_reason)
{
    const std::string missing = (fs::temp_directory_path() / "binvdf-test-no-such-file.vdf").string();
    std::ostringstream diagnostics;
    try {
        binvdf::parsepkginfo(missing, {}, diagnostics);
        ADD_FAILURE() << "no file_error";
    } catch (const file_error& error) {
        EXPECT_EQ(std::string(error.what()), missing + ": cannot open: No such file or directory");
    }
    try {
        binvdf::parseappinfo(fs::temp_directory_path().string(), {}, diagnostics);
        ADD_FAILURE() << "no file_error";
    } catch (const file_error& error) {
#ifdef _WIN32
        const char* reason = "Permission denied";  // what Windows says of a directory it is asked to open
#else
        const char* reason = "Is a directory";
#endif
        EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
}
