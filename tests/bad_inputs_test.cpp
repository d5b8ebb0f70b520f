// Bad inputs end to end: files that other programs wrote (or broke) and odd command-line
// values. Each case ends with the documented exit status and one clear line naming the file,
// never with a signal or a sanitizer report, and leaves every file as it was.
#include "support/zel_test.h"

#include "binvdf_bytes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

using namespace zel_test;

namespace {

// Accounts 101 and 202 with the names A and B. The expected report further down shows the name of
// 101, so a new name here changes that text too.
const std::vector<std::pair<std::string, std::string>> lenders = {{"101", "A"}, {"202", "B"}};

std::string good_config()
{
    // The tests edit this text by searching for pieces of it, such as "Music", "Computer of 101"
    // and the AuthorizedLender line. A change in its layout shows up as a failed search in
    // `replaced` or `line_of`.
    return config_vdf({{"101", 1}, {"202", 2}}, lenders);
}

/// What a tree holds: each path below the root with its kind and its bytes (hashed).
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> files;
    // The iterator does not descend into linked directories by default, so a link cannot lead the
    // walk out of the tree or round in a circle.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto& entry = *it;
        auto name = entry.path().lexically_relative(root).string();
        std::error_code error;
        // Links come first because is_regular_file follows them: a link to a file would otherwise
        // be recorded as that file, and swapping one for the other would go unseen.
        if (entry.is_symlink(error)) {
            files[name] = "link to " + fs::read_symlink(entry.path(), error).string();
        } else if (entry.is_regular_file(error)) {
            // Only regular files are opened. Reading a named pipe here would wait for a writer
            // that never comes.
            auto bytes = read_file(entry.path());
            // std::hash need not give the same value in another run of the program, so snapshots
            // may be compared within one process but not stored.
            files[name] = "file of " + std::to_string(bytes.size()) + " bytes, hash " +
                          std::to_string(std::hash<std::string>()(bytes));
        } else {
            // The cases' named pipes are recorded as "other", which still shows if a run removes
            // or replaces one.
            files[name] = entry.is_directory(error) ? "directory" : "other";
        }
    }
    return files;
}

/// A tree with two enabled shares, one disabled, and the settings of a first run.
struct prepared_tree {
    // The disabled file is written before the first run, so that run already sees the complete
    // tree. A failed expectation here is recorded but does not stop the test that builds the tree.
    prepared_tree() : tree(good_config())
    {
        write_file(tree.disabled(), disabled_vdf({{"303", 3}}));
        auto first = tree.run({"-l"});
        EXPECT_EQ(first.status, 0) << first.err;
    }
    steam_tree tree;
};

// The cases fill this struct by position, so the order of the fields matters: to set only the
// timeout, a case must first spell out all the fields before it. Add new fields at the end.
struct bad_case {
    std::string what;
    // Runs after the first run and before the snapshot, so the damage it does is part of the state
    // that must be preserved.
    std::function<void(const steam_tree&)> spoil;
    // Searched for as a substring, so an empty text matches any output.
    std::string message;  // part of the one error line
    // By default one run that lists and one that would edit. They share one spoiled tree, which is
    // not spoiled again between them.
    std::vector<std::vector<std::string>> runs = {{"-l"}, {"-d", "101", "-H", "202"}};
    // Takes the settings file out of both snapshots, for cases where the run is expected to store
    // a place it tried.
    bool settings_may_change = false;
    int status = 1;
    bool on_standard_output = false;  // setup errors print their lines there
    // Bounds each run, for inputs such as a pipe on which a careless open would block for good.
    int timeout_seconds = 120;
};

// Builds a fresh tree, spoils it, then holds every run against the same snapshot. Since the tree
// is new for each call, cases cannot affect each other and may stand in any order.
void check_case(const bad_case& test)
{
    SCOPED_TRACE(test.what);
    prepared_tree prepared;
    const steam_tree& tree = prepared.tree;
    // An ASSERT that fails inside `spoil` leaves only that function. The failure is recorded, but
    // the runs below still take place.
    test.spoil(tree);
    auto before = snapshot(tree.root());
    // Snapshot keys are paths relative to the root, so the settings path has to be made relative
    // before it can be erased.
    if (test.settings_may_change)
        before.erase(tree.settings().lexically_relative(tree.root()).string());
    for (const auto& arguments : test.runs) {
        SCOPED_TRACE(arguments.front());
        auto result = run_zel(tree.work(), arguments, {}, test.timeout_seconds);
        EXPECT_EQ(result.status, test.status) << result.out << result.err;
        if (test.on_standard_output) {
            // The line count is not checked on this branch, so a message here may contain a
            // newline and span two lines of the output.
            EXPECT_NE(result.out.find(test.message), std::string::npos) << result.out;
            EXPECT_EQ(result.err, "");
        } else {
            // rfind with position 0 can match at the very start only, so this is a prefix test.
            // Together with the count of one newline below, it rules out extra lines before or
            // after the error.
            EXPECT_EQ(result.err.rfind("zel-select: error: ", 0), 0u) << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err.substr(0, 2000);
            EXPECT_NE(result.err.find(test.message), std::string::npos) << result.err.substr(0, 2000);
            // Keeps a message from echoing its input at length, as it could with the 100 MB key.
            EXPECT_LT(result.err.size(), 400u) << "a short message: " << result.err.substr(0, 2000);
        }
        auto after = snapshot(tree.root());
        if (test.settings_may_change)
            after.erase(tree.settings().lexically_relative(tree.root()).string());
        // A run may leave this log behind. It is erased from `after` alone, so it must not exist
        // yet when `before` is taken.
        after.erase("steam.log");
        // `before` is not renewed between runs, so a change made by the first run is also reported
        // for the second.
        EXPECT_EQ(after, before) << "the files changed";
    }
}

std::function<void(const steam_tree&)> config_text(std::string text)
{
    // The text is captured by copy because the function is called later, when the argument it was
    // made from may be gone.
    return [text](const steam_tree& tree) { write_file(tree.config(), text); };
}

std::function<void(const steam_tree&)> disabled_text(std::string text)
{
    return [text](const steam_tree& tree) { write_file(tree.disabled(), text); };
}

std::function<void(const steam_tree&)> settings_text(std::string text)
{
    return [text](const steam_tree& tree) { write_file(tree.settings(), text); };
}

// Replaces the first match only and works on a copy, so one `config` can serve many cases. If
// `from` is missing, the expectation names it and the replace then throws std::out_of_range, so a
// case never runs with undamaged text.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

/// The number (from 1) of the line of `text` where `part` first begins.
std::string line_of(const std::string& text, const std::string& part)
{
    const auto at = text.find(part);
    EXPECT_NE(at, std::string::npos) << part;
    return std::to_string(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1);
}

// Every section is closed again, so the depth is the only thing wrong. Depth 2 gives the key and
// an opening brace twice, then two closing braces.
std::string nested(const std::string& key, int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "\"" + key + "\"\n{\n";
    for (int i = 0; i < depth; ++i)
        text += "}\n";
    return text;
}

}  // namespace

TEST(BadInputs, truncated_config_fails_at_every_cut_and_changes_nothing)
{
    const std::string config = good_config();
    // Every cut before the last closing brace leaves a section open or a key without value.
    int cuts = 0;
    // Cuts fall at 1, 14, 27 and so on. The bound keeps `cut` at most size - 3, so the final brace
    // and newline are always lost and no cut leaves a complete file. Each cut costs a new tree and
    // three runs; a smaller step lengthens the test accordingly.
    for (std::size_t cut = 1; cut + 2 < config.size(); cut += 13, ++cuts)
        check_case({"cut after byte " + std::to_string(cut), config_text(config.substr(0, cut)), "config.vdf: line "});
    std::cout << "[ figures  ] " << cuts << " truncated config.vdf files\n";
}

TEST(BadInputs, broken_text_files_end_the_run_with_one_line_naming_the_file)
{
    const std::string config = good_config();
    // Texts with a NUL inside are built with an explicit length, since a plain literal would end
    // at the NUL: "Comp\0ter" is 4 + 1 + 3 = 8 bytes. In the unclosed AuthorizedDevice case the
    // edit removes one line, so the expected last line is the newline count of the good text minus
    // one.
    const bad_case cases[] = {
        {"stray closing brace in config.vdf",
         config_text(replaced(config, "\t\"AuthorizedLender\"", "}\n\t\"AuthorizedLender\"")), "config.vdf: line "},
        {"missing opening brace in config.vdf",
         config_text(replaced(config, "\"AuthorizedDevice\"\n\t{\n", "\"AuthorizedDevice\"\n")), "config.vdf: line "},
        {"opening brace without a key", config_text("{\n" + config), "config.vdf: line 1"},
        // Named where the quote or section opens, not where the reading stopped.
        {"unclosed quote in config.vdf", config_text(replaced(config, "\"Music\"", "\"Music")),
         "config.vdf: line " + line_of(config, "\"Music\"") + ": quoted text is not closed\n"},
        {"unclosed AuthorizedDevice in config.vdf",
         config_text(replaced(config, "\t}\n\t\"AuthorizedLender\"", "\t\"AuthorizedLender\"")),
         "config.vdf: line " + line_of(config, "\"AuthorizedDevice\"") +
             ": section \"AuthorizedDevice\" is not closed (the file ends at line " +
             std::to_string(std::count(config.begin(), config.end(), '\n') - 1) + ")\n"},
        {"surrogate code point in config.vdf", config_text(replaced(config, "\"A\"", "\"\xED\xA0\x80\"")),
         "config.vdf: line "},
        {"overlong form in zel-disabled.vdf",
         disabled_text(replaced(disabled_vdf({{"303", 3}}), "Computer", "\xC0\xAF")), "zel-disabled.vdf: line "},
        {"NUL byte in config.vdf", config_text(replaced(config, "Computer of 101", std::string("Comp\0ter", 8))),
         "config.vdf: line "},
        {"NUL byte in zel-disabled.vdf", disabled_text(std::string("\"InstallConfigStore\"\0{}", 23)),
         "zel-disabled.vdf: line 1"},
        {"config.vdf nested 100000 deep", config_text(nested("InstallConfigStore", 100000)), "nested deeper than"},
        {"zel-disabled.vdf nested 5000 deep", disabled_text(nested("InstallConfigStore", 5000)), "nested deeper than"},
    };
    for (const auto& test : cases)
        check_case(test);
}

TEST(BadInputs, a_100_mb_line_is_read_and_reported_briefly)
{
    // A key of 100 MB without a value: the message quotes only its beginning.
    std::string text = "\"InstallConfigStore\"\n{\n";
    text += std::string(100u << 20, 'k');
    text += "\n}\n";
    // The size limit in `check_case` is what proves the message brief. One run is enough for so
    // large an input.
    check_case({"100 MB line in config.vdf", config_text(text), "config.vdf: line 3", {{"-l"}}});
}

TEST(BadInputs, settings_of_the_wrong_shape_end_the_run_before_anything_is_written)
{
    // Each pair is the settings text and what must follow the file name in the error. Null counts
    // as a wrong type, not as an absent key. The text with a NUL needs its length, 23, to reach
    // past that byte, and the empty message of the last case leaves only the file name to be
    // checked.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"steampath": 3})", R"("steampath" must be)"},
        {R"({"steampath2": null})", R"("steampath2" must be)"},
        {R"({"order": "101"})", R"("order" must be)"},
        {R"({"order": ["101", 202]})", R"("order" must be)"},
        {R"({"namecache": []})", R"("namecache" must be)"},
        {R"({"namecache": {"time": "0"}})", R"("time" in "namecache" must be)"},
        {R"({"namecache": {"content": {"101": 1}}})", R"("content" in "namecache" must be)"},
        {R"({"namecache": {"fallback": ["A"]}})", R"("fallback" in "namecache" must be)"},
        {R"({"autoquit": 1})", R"("autoquit" must be)"},
        {R"({"autostart": "true"})", R"("autostart" must be)"},
        {R"({"autorestart": null})", R"("autorestart" must be)"},
        {R"(["steampath", "../.."])", "the top level must be an object"},
        {R"("../..")", "the top level must be an object"},
        {std::string("{\"steampath\": \"../\0..\"}", 23), "not valid JSON"},
        {R"({"order": [)", "not valid JSON"},
        // A number too large for a double is a settings fault like any other.
        {R"({"namecache": {"time": 1e400}})", ""},
    };
    // The second run is an edit, so the unchanged snapshot also shows that faulty settings stop it
    // before config.vdf or the disabled file is touched.
    for (const auto& [text, message] : cases)
        check_case({"settings " + text, settings_text(text), "zel-settings.json: " + message, {{"-l"}, {"-d", "101"}}});
}

TEST(BadInputs, other_things_where_files_are_expected)
{
    // The values after the message are, in order, the runs, settings_may_change, the status,
    // on_standard_output and the timeout.
    const bad_case cases[] = {
        {"zel-disabled.vdf is a directory",
         [](const steam_tree& tree) {
             fs::remove(tree.disabled());
             fs::create_directory(tree.disabled());
         },
         "zel-disabled.vdf: it is a directory"},
        {"zel-settings.json is a directory",
         [](const steam_tree& tree) {
             fs::remove(tree.settings());
             fs::create_directory(tree.settings());
         },
         "zel-settings.json"},
        {"zel-disabled.vdf is a named pipe",
         [](const steam_tree& tree) {
             // mkfifo fails if the path already exists, so the file has to go first.
             fs::remove(tree.disabled());
             ASSERT_EQ(mkfifo(tree.disabled().c_str(), 0600), 0);
         },
         "zel-disabled.vdf: it is not a regular file"},
        {"zel-settings.json is a named pipe",
         [](const steam_tree& tree) {
             fs::remove(tree.settings());
             // Opening a pipe for reading waits until someone opens it for writing, and nobody
             // does here. The 10 second limit turns such a hang into a quick failure.
             ASSERT_EQ(mkfifo(tree.settings().c_str(), 0600), 0);
         },
         "zel-settings.json",
         {{"-l"}},
         false,
         1,
         false,
         10},
        {"zel-disabled.vdf is a link to itself",
         [](const steam_tree& tree) {
             fs::remove(tree.disabled());
             // A relative link target is resolved from the link's own directory, so this name
             // leads back to the link and opening it fails.
             fs::create_symlink("zel-disabled.vdf", tree.disabled());
         },
         "zel-disabled.vdf"},
        // A config.vdf that is not a file is not found: the documented lines, and the settings
        // file holds the last place tried.
        {"config.vdf is a directory",
         [](const steam_tree& tree) {
             fs::remove(tree.config());
             fs::create_directory(tree.config());
         },
         "/steam/config/config.vdf\nYou might need to edit /",
         {{"-l"}, {"-d", "101"}},
         true,
         1,
         true},
        {"config.vdf is a named pipe",
         [](const steam_tree& tree) {
             fs::remove(tree.config());
             ASSERT_EQ(mkfifo(tree.config().c_str(), 0600), 0);
         },
         "/steam/config/config.vdf\nYou might need to edit /",
         {{"-l"}},
         true,
         1,
         true},
    };
    for (const auto& test : cases)
        check_case(test);
}

namespace {

using namespace binvdf_bytes;

/// The parts of a small package cache: package 10 holds app 500.
std::vector<std::string> package_cache_parts()
{
    // One element per field, so that `cuts_of` can cut at each of them. Joined, they equal
    // package_cache(package_entry(10, record)); keep the two layouts in step.
    return {
        u32le(packages_v39), u32le(1),
        u32le(10),           sha1_bytes(),
        u32le(0x10),         section("10", int32("packageid", 10) + section("appids", int32("0", 500))) + end_of_record,
        u32le(0xFFFFFFFF)};
}

/// The parts of a small app cache: app 500 is named Game.
std::vector<std::string> app_cache_parts()
{
    const std::string record = section("appinfo", section("common", text("name", "Game"))) + end_of_record;
    const std::string entry = app_entry(500, record);
    // Splits the entry by its layout: ID at 0, size at 4, two 4-byte fields at 8 and 12, the token
    // at 16, the 20-byte hash at 24, the change number at 44 and the record from 48. These offsets
    // hold only without the second hash that `hashed` adds.
    return {u32le(apps_v27),
            u32le(1),
            entry.substr(0, 4),
            entry.substr(4, 4),
            entry.substr(8, 4),
            entry.substr(12, 4),
            entry.substr(16, 8),
            entry.substr(24, 20),
            entry.substr(44, 4),
            entry.substr(48),
            u32le(0)};
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string bytes;
    for (const auto& part : parts)
        bytes += part;
    return bytes;
}

/// Offsets that cut the bytes at the start and in the middle of each part.
std::vector<std::size_t> cuts_of(const std::vector<std::string>& parts)
{
    // The package cache parts of 4, 4, 4, 20 bytes and so on give 0, 2, 4, 6, 8, 10, 12, 22, 32.
    // The first cut leaves an empty file, and the full length is never among them, so every cut
    // loses something.
    std::vector<std::size_t> cuts;
    std::size_t offset = 0;
    for (const auto& part : parts) {
        cuts.push_back(offset);
        if (part.size() > 1)
            cuts.push_back(offset + part.size() / 2);
        offset += part.size();
    }
    return cuts;
}

fs::path package_file(const steam_tree& tree)
{
    return tree.data() / "appcache" / "packageinfo.vdf";
}

fs::path app_file(const steam_tree& tree)
{
    return tree.data() / "appcache" / "appinfo.vdf";
}

/// Lender 101 holds package 10, and both caches are whole.
void add_sources(const steam_tree& tree)
{
    write_file(tree.data() / "userdata" / "101" / "config" / "localconfig.vdf", localconfig_vdf({}, {"10"}));
    write_file(package_file(tree), joined(package_cache_parts()));
    write_file(app_file(tree), joined(app_cache_parts()));
}

// The whole caches are written first and then spoiled, so one broken file stands beside an intact
// one and the error can only be about the damage.
std::function<void(const steam_tree&)> with_sources(std::function<void(const steam_tree&)> spoil)
{
    return [spoil](const steam_tree& tree) {
        add_sources(tree);
        spoil(tree);
    };
}

const std::vector<std::vector<std::string>> locate = {{"-f", "500"}};
// Joins all the sources: the name Game from the app cache, package 10 from the package cache and
// the licence list, and 1, A and 101 from config.vdf. It is compared exactly, including the spaces
// at the line end.
const std::string report_of_500 =
    "sources for app 500 (Game):\n package     10:\n  on     1   A                      101   \n";

}  // namespace

TEST(BadInputs, whole_caches_give_the_report)
{
    // Shows that the undamaged caches work, so the failures in the tests below come from the
    // damage and not from a mistake in the builders.
    prepared_tree prepared;
    add_sources(prepared.tree);
    auto result = prepared.tree.run({"-f", "500"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, report_of_500);
}

TEST(BadInputs, truncated_caches_fail_at_every_field)
{
    int cases = 0;
    for (const bool packages : {true, false}) {
        const auto parts = packages ? package_cache_parts() : app_cache_parts();
        const std::string whole = joined(parts);
        // The 7 package parts and 11 app parts are all longer than one byte and give two cuts
        // each, 14 + 22 = 36 cases.
        for (const std::size_t cut : cuts_of(parts)) {
            ++cases;
            check_case({(packages ? "package cache cut at " : "app cache cut at ") + std::to_string(cut),
                        with_sources([=](const steam_tree& tree) {
                            write_file(packages ? package_file(tree) : app_file(tree), whole.substr(0, cut));
                        }),
                        std::string(packages ? "packageinfo.vdf" : "appinfo.vdf") + ": at offset ", locate});
        }
    }
    std::cout << "[ figures  ] " << cases << " truncated caches\n";
}

TEST(BadInputs, broken_caches_end_the_run_with_one_line_naming_the_cache)
{
    // The header and the entry's fixed fields stay valid, so the reader gets as far as the record
    // before it meets the fault.
    auto package_cache_with = [](const std::string& record) {
        return [record](const steam_tree& tree) {
            write_file(package_file(tree), package_cache(package_entry(10, record)));
        };
    };
    auto app_cache_with = [](const std::string& entries) {
        return [entries](const steam_tree& tree) { write_file(app_file(tree), app_cache(entries)); };
    };
    // Each level is a type byte, "n" and its NUL, 3 bytes, and is closed by one end byte later.
    // The record is balanced, so nothing but its depth is at fault. The type byte is built with a
    // count because the literal "\0" would add an empty string.
    std::string deep_record;
    for (int i = 0; i < 100000; ++i)
        deep_record += std::string(1, '\0') + cstr("n");
    deep_record += std::string(100000, '\x08') + end_of_record;
    const std::string named = section("appinfo", section("common", text("name", "Game"))) + end_of_record;

    // The size field is at offset 4 of an app entry, which is where the replace writes. App 600
    // stands before app 500 so that its huge size must be dealt with on the way to the wanted app.
    // The errors of 1000 and -1 make the declared size differ from the bytes present.
    const bad_case cases[] = {
        {"unknown type byte in the package cache",
         with_sources(package_cache_with("\x03" + cstr("odd") + "1234" + end_of_record)),
         "packageinfo.vdf: at offset "},
        {"package records nested 100000 deep", with_sources(package_cache_with(deep_record)),
         "packageinfo.vdf: at offset "},
        {"app records nested 100000 deep", with_sources(app_cache_with(app_entry(500, deep_record))),
         "appinfo.vdf: at offset "},
        {"size of a wanted app reaching past the end",
         with_sources(app_cache_with(app_entry(500, named, {}, false, 1000))), "appinfo.vdf: at offset "},
        {"size of a skipped app of 4294967295",
         with_sources(app_cache_with(app_entry(600, named).replace(4, 4, u32le(0xFFFFFFFF)) + app_entry(500, named))),
         "appinfo.vdf: at offset "},
        {"size of a wanted app one too small", with_sources(app_cache_with(app_entry(500, named, {}, false, -1))),
         "appinfo.vdf: at offset "},
        {"package cache missing", with_sources([](const steam_tree& tree) { fs::remove(package_file(tree)); }),
         "packageinfo.vdf"},
        {"app cache is a directory", with_sources([](const steam_tree& tree) {
             fs::remove(app_file(tree));
             fs::create_directory(app_file(tree));
         }),
         "appinfo.vdf"},
    };
    for (const auto& test : cases) {
        // The table is const and leaves `runs` at its default, so a copy gets the search that
        // reads the caches.
        auto copy = test;
        copy.runs = locate;
        check_case(copy);
    }
}

TEST(BadInputs, odd_app_ids_are_names_refused_or_unknown_never_wrapped)
{
    struct id_case {
        std::string value;
        int status;
        std::string out;
    };
    // What is no app ID is a name, which none of these apps has.
    const auto no_app = [](const std::string& name) {
        return "no app in Steam's app cache has a name like '" + name + "'\n";
    };
    // 2^64 and the 20-digit values do not fit a signed 64-bit number and are taken as names, while
    // both ends of that range are still IDs. -4294966796 + 2^32 is 500, so a cut to 32 bits would
    // find Game here as well. Spaces around, a plus sign and leading zeros are accepted: " +0500 "
    // is app 500.
    const id_case cases[] = {
        {"99999999999999999999", 0, no_app("99999999999999999999")},
        {"18446744073709551616", 0, no_app("18446744073709551616")},
        {"-99999999999999999999", 0, no_app("-99999999999999999999")},
        {"0x1F4", 0, no_app("0x1F4")},
        {"5 00", 0, no_app("5 00")},
        {"", 1, ""},
        {" - ", 1, ""},
        {"4294967796", 0, "unknown app 4294967796\n"},  // 500 past 2^32: no wrap to app 500
        {"-4294966796", 0, "unknown app -4294966796\n"},
        {"9223372036854775807", 0, "unknown app 9223372036854775807\n"},
        {"-9223372036854775808", 0, "unknown app -9223372036854775808\n"},
        {" +0500 ", 0, report_of_500},
    };
    // One tree serves all the values, because a search must leave it unchanged and this is checked
    // after each.
    prepared_tree prepared;
    add_sources(prepared.tree);
    auto before = snapshot(prepared.tree.root());
    for (const auto& test : cases) {
        auto result = prepared.tree.run({"-f", test.value});
        EXPECT_EQ(result.status, test.status) << test.value << ": " << result.err;
        EXPECT_EQ(result.out, test.out) << test.value;
        if (test.status == 1) {
            EXPECT_EQ(result.err.rfind("zel-select: error: ", 0), 0u) << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
            // The value is quoted as given, spaces included: ' - ' for the dash and '' for the
            // empty text.
            EXPECT_NE(result.err.find("'" + test.value + "'"), std::string::npos) << result.err;
        }
        auto after = snapshot(prepared.tree.root());
        after.erase("steam.log");
        EXPECT_EQ(after, before) << test.value;
    }
}

TEST(BadInputs, lender_ids_with_path_characters_read_nothing_outside_userdata)
{
    prepared_tree prepared;
    const steam_tree& tree = prepared.tree;
    add_sources(tree);
    // Licence lists that such IDs would reach, each granting package 10 too.
    const std::string outside = (tree.root() / "outside").string();
    // An absolute path replaces everything before it when joined with the / operator of
    // std::filesystem, so `outside` needs no dots to leave userdata. "101/../../../decoy" starts
    // at a real account and ends in the same place as "../../decoy".
    const std::vector<std::string> ids = {"../../decoy", outside, "101/../../../decoy", "..", "/"};
    write_file(tree.steam() / "decoy" / "config" / "localconfig.vdf", localconfig_vdf({}, {"10"}));
    write_file(tree.root() / "outside" / "config" / "localconfig.vdf", localconfig_vdf({}, {"10"}));
    // 101 keeps its normal entry, so the report must still contain it and nothing else.
    std::vector<device> devices = {{"101", 1}};
    for (const auto& id : ids)
        devices.push_back({id, 2});
    write_file(tree.config(), config_vdf(devices, lenders));

    // Tries strace on a trivial command, since it may be absent or tracing may be forbidden, as in
    // some containers.
    const bool traced = std::system("strace -f -o /dev/null true >/dev/null 2>&1") == 0;
    const auto trace = tree.root() / "trace.txt";
    auto result = tree.run({"-f", "500"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The decoys grant package 10 too, so reading one could add its lender to this report.
    EXPECT_EQ(result.out, report_of_500);
    if (!traced) {
        std::cout << "[ skipped  ] strace cannot trace here: the files opened are not checked\n";
        return;
    }
    // A sanitizer build's leak check cannot run under ptrace and would end the run itself.
    const std::string command = "cd '" + tree.work().string() + "' && ASAN_OPTIONS=detect_leaks=0 strace -f -o '" +
                                trace.string() + "' -e trace=openat,open '" + std::getenv("ZEL_SELECT") +
                                "' -f 500 >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::istringstream lines(read_file(trace));
    std::string line;
    int opened = 0;
    while (std::getline(lines, line)) {
        // strace logs failed opens too, so even an attempt at a forbidden path is caught.
        if (line.find("localconfig.vdf") == std::string::npos)
            continue;
        ++opened;
        EXPECT_EQ(line.find("decoy"), std::string::npos) << line;
        EXPECT_EQ(line.find(outside), std::string::npos) << line;
    }
    // Without this, an empty trace would pass the loop above with nothing checked.
    EXPECT_GE(opened, 1) << "the licence list of 101 is read";
}

TEST(BadInputs, a_listing_that_cannot_be_written_is_an_error)
{
    // Standard output on a full device: the listing is lost, so the run must say so. An edit
    // prints its listing after it has written the files, so its edit stands.
    for (bool edit : {false, true}) {
        SCOPED_TRACE(edit ? "-d 101" : "-l");
        prepared_tree prepared;
        const auto config_before = read_file(prepared.tree.config());
        const auto errors = prepared.tree.root() / "stderr.txt";
        // Writes to /dev/full fail as on a full disk. Standard error goes to a file so that it can
        // still be read.
        const std::string command = "cd '" + prepared.tree.work().string() + "' && '" + std::getenv("ZEL_SELECT") +
                                    "' " + (edit ? "-d 101" : "-l") + " >/dev/full 2>'" + errors.string() + "'";
        const int status = std::system(command.c_str());
        // std::system returns a wait status, which has to be taken apart before the exit code can
        // be compared.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const auto message = read_file(errors);
        EXPECT_EQ(message, "zel-select: error: cannot write to standard output\n");
        // Compares two truth values: config.vdf must differ after the edit and be the same after
        // the listing. The next line asks likewise that 101 is in the disabled file only after the
        // edit.
        EXPECT_EQ(read_file(prepared.tree.config()) != config_before, edit);
        EXPECT_EQ(read_file(prepared.tree.disabled()).find("\"101\"") != std::string::npos, edit);
    }
}
