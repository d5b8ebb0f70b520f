// Lender names: the name cache, Steam's AuthorizedLender section, the friends lists and
// the fallback table; and the lookup of shares by lender ID or lender name.
#include "core/controller.h"
#include "core/output.h"
#include "text/name_search.h"
#include "text/text.h"
#include "vdf/section_keys.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr double cache_life_seconds = 360;

bool anyone_unnamed(const name_table& names)
{
    return std::any_of(names.begin(), names.end(),
                       [](const auto& entry) { return entry.second == zel_share::placeholder_name; });
}

struct friends_file {
    fs::path path;
    fs::file_time_type modified;
};

/// Every file named localconfig.vdf below `userdata`, newest first, equal times by path descending.
std::vector<friends_file> find_friends_files(const fs::path& userdata)
{
    std::vector<friends_file> files;
    std::error_code error;
    // Links to directories are not followed, so a link loop cannot trap the walk.
    fs::recursive_directory_iterator walk(userdata, fs::directory_options::skip_permission_denied, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const auto& entry = *walk;
        std::error_code entry_error;
        if (entry.path().filename() != "localconfig.vdf" || !entry.is_regular_file(entry_error))
            continue;
        auto modified = fs::last_write_time(entry.path(), entry_error);
        if (!entry_error)
            files.push_back({entry.path(), modified});
    }
    std::sort(files.begin(), files.end(), [](const friends_file& a, const friends_file& b) {
        if (a.modified != b.modified)
            return a.modified > b.modified;
        return files::utf8_path(a.path) > files::utf8_path(b.path);
    });
    return files;
}

/// The friends of a list as its document gives them, for a list that the quick read cannot
/// take: none for bytes that are not text or a list without friends, none and a warning naming
/// the line for a malformed list.
std::vector<vdf::keyed_field> friends_of_document(const std::string& path)
{
    std::vector<vdf::keyed_field> friends;
    try {
        VdfFile document(path);
        for (const auto& [uid, entry] : document.data()["UserLocalConfigStore"]["friends"].items()) {
            std::optional<std::string> name;
            if (entry.is_section() && entry.contains("name") && !entry["name"].is_section())
                name = entry["name"].value();
            friends.push_back({uid, name});
        }
    } catch (const decoding_failure&) {
    } catch (const lookup_failure&) {
    } catch (const format_error& error) {
        zel_warning_output() << "zel-select: warning: friends list passed over: " << error.what() << "\n";
    }
    return friends;
}

/// Names from one friends list for lenders still unnamed; a file without a friends section or
/// with bytes that are not text names nobody. A list that cannot be read or is malformed names
/// nobody either, with a warning: it may belong to another account on the computer, and must
/// not stop a run that has nothing to do with it. Only the friends' names are taken from the
/// text: a list holds a large section of apps before them. `bytes` holds the list's text as it
/// is read, its memory used again from list to list.
void read_friends(const fs::path& file, std::string& bytes, name_table& names, name_table& content)
{
    const std::string path = files::utf8_path(file);
    std::vector<vdf::keyed_field> friends;
    try {
        auto quick = vdf::file_section_fields(path, bytes, "UserLocalConfigStore", "friends", "name");
        friends = quick ? std::move(*quick) : friends_of_document(path);
    } catch (const file_error& error) {
        zel_warning_output() << "zel-select: warning: friends list passed over: " << error.what() << "\n";
        return;
    }
    for (const auto& [uid, name] : friends) {
        auto known = names.find(uid);
        if (known == names.end() || known->second != zel_share::placeholder_name || !name)
            continue;
        known->second = *name;
        content[uid] = *name;
    }
}

}  // namespace

void zel_virura::gathernames()
{
    auto content = cached_names();
    const auto old_fallback = fallback_names();

    double now = clock();
    if (name_cache_time() + cache_life_seconds < now) {
        content.clear();
        set_name_cache_time(now);
    }

    name_table names = content;
    for (const auto& entry : share)
        names.emplace(entry.uid, zel_share::placeholder_name);

    const auto lenders = [this]() -> std::vector<std::pair<std::string, VdfEntry>> {
        try {
            auto section = vdf_config->data()["InstallConfigStore"]["AuthorizedLender"];
            if (section.is_section())
                return section.items();
        } catch (const lookup_failure&) {
        }
        // A Steam that dropped its family-sharing sections names no lender, but the shares
        // kept in the disabled-shares file must still be listed and enabled.
        if (authorized_device_missing)
            return {};
        throw data_error(vdf_config->path() + ": no section InstallConfigStore > AuthorizedLender");
    }();
    for (const auto& [uid, entry] : lenders) {
        auto known = names.find(uid);
        if (known == names.end() || known->second != zel_share::placeholder_name || entry.is_section())
            continue;
        known->second = entry.value();
        content[uid] = entry.value();
    }

    if (anyone_unnamed(names)) {
        auto userdata = files::native_path(steam_data_directory()) / "userdata";
        std::string bytes;
        for (const auto& file : find_friends_files(userdata)) {
            if (!anyone_unnamed(names))
                break;
            read_friends(file.path, bytes, names, content);
        }
    }

    idlist.clear();
    for (auto& entry : share) {
        auto& name = names[entry.uid];
        entry.namefallback = name == zel_share::placeholder_name;
        if (entry.namefallback) {
            auto remembered = old_fallback.find(entry.uid);
            if (remembered != old_fallback.end())
                name = remembered->second;
        }
        idlist[name] = entry.uid;
        entry.name = name;
    }
    set_cached_names(content);
    set_fallback_names(names);
}

std::string zel_virura::getid(const std::string& shareid) const
{
    if (share.contains(shareid))
        return shareid;
    auto found = idlist.find(shareid);
    if (found == idlist.end())
        throw lookup_failure("no share named " + shareid);
    return found->second;
}

namespace {

/// "A (1)", "A (1) or B (2)", "A (1), B (2) or C (3)": shares by name and lender ID.
std::string share_names(const std::vector<const zel_share*>& shares)
{
    std::string text;
    for (std::size_t i = 0; i < shares.size(); ++i) {
        if (i > 0)
            text += i + 1 == shares.size() ? " or " : ", ";
        text += printable(shares[i]->name) + " (" + printable(shares[i]->uid) + ")";
    }
    return text;
}

/// The lender IDs of `shares`, separated by commas.
std::string share_ids(const std::vector<const zel_share*>& shares)
{
    std::string text;
    for (const auto* entry : shares)
        text += (text.empty() ? "" : ", ") + printable(entry->uid);
    return text;
}

}  // namespace

std::vector<std::string> zel_virura::getallids(const option_lists& idlists) const
{
    std::vector<std::string> ids;
    for (const auto& items : idlists) {
        for (const auto& item : items) {
            std::string uid;
            try {
                uid = getid(item);
            } catch (const lookup_failure&) {
                zel_output() << "Error: can't find " << item << "\n";
                // Names match exactly; a name typed in another letter case is only pointed at.
                const std::string folded = case_folded(item);
                std::vector<const zel_share*> meant;
                for (const auto& entry : share)
                    if (case_folded(entry.name) == folded)
                        meant.push_back(&entry);
                if (!meant.empty()) {
                    zel_output().flush();
                    zel_warning_output() << "did you mean " << share_names(meant) << "?\n";
                }
                continue;
            }
            ids.push_back(uid);
            if (share.contains(item))
                continue;
            // Of shares with one name the later one is taken: say so, and which are left.
            std::vector<const zel_share*> others;
            for (const auto& entry : share)
                if (entry.name == item && entry.uid != uid)
                    others.push_back(&entry);
            if (!others.empty()) {
                zel_output().flush();
                zel_warning_output() << "zel-select: " << printable(item) << " is the name of " << others.size() + 1
                                     << " shares: took lender ID " << printable(uid)
                                     << "; also named so: " << share_ids(others) << "; a lender ID chooses exactly\n";
            }
        }
    }
    return ids;
}
