// Fuzzes the lender names: the input is cut at its first two NUL bytes into config.vdf and
// two friends lists (localconfig.vdf below userdata, the first newer than the second; a
// missing part is a missing file). Every share gets the name that the first source in order
// of precedence gives it: Steam's AuthorizedLender, then the friends lists newest first, then
// none (the placeholder). A friends list that is not text, or has no friends section, names
// nobody; a malformed one that is read names nobody either, with a warning that names it.
#include "core/controller.h"
#include "core/output.h"
#include "fuzz_support.h"

#include <chrono>
#include <functional>
#include <sstream>

namespace {

namespace fs = std::filesystem;

const std::string config_file = "config.vdf";
const char* const placeholder = zel_share::placeholder_name;

/// The friends lists, newest first; at different depths, as Steam keeps one per account.
const std::vector<std::string> friends_files = {"steam/userdata/100/config/localconfig.vdf",
                                                "steam/userdata/200/localconfig.vdf"};

/// How a step ended; the one place that names the error types.
enum class outcome { done, not_text, malformed, bad_data };

outcome run_step(const std::function<void()>& step, std::string& message)
{
    try {
        step();
        return outcome::done;
    } catch (const decoding_failure& error) {
        message = error.what();
        return outcome::not_text;
    } catch (const format_error& error) {
        message = error.what();
        return outcome::malformed;
    } catch (const data_error& error) {
        message = error.what();
        return outcome::bad_data;
    }
}

/// The names the run must give, by lender ID, and its warnings about malformed friends lists.
struct expectation {
    name_table names;
    name_table found;  // what the name cache keeps: the names found in Steam's files
    std::string warnings;
};

bool anyone_unnamed(const name_table& names)
{
    for (const auto& [uid, name] : names)
        if (name == placeholder)
            return true;
    return false;
}

/// Gives `name` to `uid` when it is a share still without one.
void offer(expectation& expected, const std::string& uid, const std::string& name)
{
    auto known = expected.names.find(uid);
    if (known == expected.names.end() || known->second != placeholder)
        return;
    known->second = name;
    expected.found[uid] = name;
}

expectation expected_names(const zel_virura& zel, const std::vector<std::optional<std::string>>& friends)
{
    expectation expected;
    for (const auto& share : zel.share)
        expected.names[share.uid] = placeholder;
    for (const auto& [uid, entry] : zel.vdf_config->data()["InstallConfigStore"]["AuthorizedLender"].items())
        if (!entry.is_section())
            offer(expected, uid, entry.value());
    for (std::size_t i = 0; i < friends.size(); ++i) {
        // A list is opened only while someone still has no name.
        if (!friends[i] || !anyone_unnamed(expected.names))
            continue;
        std::optional<VdfFile> document;
        std::string message;
        const outcome read =
            run_step([&] { document.emplace(VdfFile::from_text(*friends[i], friends_files[i])); }, message);
        if (read == outcome::malformed)
            expected.warnings += "zel-select: warning: friends list passed over: " + message + "\n";
        if (read != outcome::done)
            continue;
        auto root = document->data();
        if (!root.contains("UserLocalConfigStore") || !root["UserLocalConfigStore"].contains("friends"))
            continue;
        for (const auto& [uid, entry] : root["UserLocalConfigStore"]["friends"].items())
            if (entry.contains("name") && !entry["name"].is_section())
                offer(expected, uid, entry["name"].value());
    }
    return expected;
}

void check_names(const std::vector<std::string>& parts, const std::ostringstream& warnings)
{
    zel_virura zel;
    zel.file_config = config_file;
    zel.set_steam_data_directory("steam");
    zel_fuzz::write_text(config_file, parts[0]);
    std::vector<std::optional<std::string>> friends;
    const auto now = fs::file_time_type::clock::now();
    for (std::size_t i = 0; i < friends_files.size(); ++i) {
        fs::remove(friends_files[i]);
        if (i + 1 >= parts.size()) {
            friends.emplace_back();
            continue;
        }
        friends.emplace_back(parts[i + 1]);
        fs::create_directories(fs::path(friends_files[i]).parent_path());
        zel_fuzz::write_text(friends_files[i], parts[i + 1]);
        fs::last_write_time(friends_files[i], now - std::chrono::hours(i));
    }

    // The share files themselves are the shares target's; here they only need to read.
    std::string message;
    if (run_step([&] { zel.read_shares(); }, message) != outcome::done)
        return;
    auto store = zel.vdf_config->data()["InstallConfigStore"];
    if (!store.contains("AuthorizedLender") || !store["AuthorizedLender"].is_section()) {
        ZEL_FUZZ_CHECK(run_step([&] { zel.gathernames(); }, message) == outcome::bad_data &&
                           message.rfind(config_file + ": ", 0) == 0,
                       "names gathered without Steam's AuthorizedLender section, or a wrong failure: " + message);
        return;
    }

    const expectation expected = expected_names(zel, friends);
    const outcome gathered = run_step([&] { zel.gathernames(); }, message);
    ZEL_FUZZ_CHECK(gathered == outcome::done, "an unexpected failure: " + message);
    ZEL_FUZZ_CHECK(warnings.str() == expected.warnings,
                   "the warnings are\n" + warnings.str() + "where they should be\n" + expected.warnings);

    for (const auto& share : zel.share) {
        const std::string& name = expected.names.at(share.uid);
        ZEL_FUZZ_CHECK(share.name == name, "share " + share.uid + " is named '" + share.name + "', not '" + name + "'");
        ZEL_FUZZ_CHECK(share.namefallback == (name == placeholder), "share " + share.uid + ": wrong fallback mark");
        // Of shares with the same name, a lookup by name finds one of them.
        ZEL_FUZZ_CHECK(zel.idlist.count(share.name) == 1 && expected.names.at(zel.idlist.at(share.name)) == share.name,
                       "the name of share " + share.uid + " does not lead to a share of that name");
    }
    ZEL_FUZZ_CHECK(zel.cached_names() == expected.found, "the name cache does not hold the names found");
    ZEL_FUZZ_CHECK(zel.fallback_names() == expected.names, "the fallback names are not the names given");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zel_fuzz::in_scratch_directory scratch;
    std::ostringstream output;
    std::ostringstream warnings;
    set_zel_output(&output);
    set_zel_warning_output(&warnings);
    check_names(zel_fuzz::split_input(data, size, 3), warnings);
    set_zel_output(nullptr);
    set_zel_warning_output(nullptr);
    return 0;
}
