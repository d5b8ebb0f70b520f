// The share store: reading the shares from Steam's config.vdf and the disabled-shares
// file, keeping the priority order in step, writing both files back, and the listing.
#include "core/controller.h"
#include "core/output.h"
#include "core/share_files.h"
#include "core/times.h"
#include "text/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

/// The text of a disabled-shares file without shares.
std::string empty_disabled_text()
{
    const std::string end = files::native_line_end;
    return "\"InstallConfigStore\"" + end + "{" + end + "\t\"AuthorizedDevice\"" + end + "\t{" + end + "\t}" + end +
           "}" + end;
}

/// Refuses a section that a line-wise rewrite would damage: two shares that share a line would
/// both travel with either, and of two entries with one lender ID only one can be kept.
void check_rewritable(const VdfFile& document, const VdfSection& section)
{
    std::map<std::string, std::size_t> first_lines;
    std::size_t previous_end = 0;
    std::string previous_uid;
    bool first = true;  // a lender ID may be empty, so the ID cannot tell the first share
    for (const auto& [uid, entry] : section.items()) {
        const auto line = std::to_string(entry.start() + 1);
        if (!first && entry.start() < previous_end)
            throw data_error(document.path() + ": line " + line + ": the shares \"" + previous_uid + "\" and \"" + uid +
                             "\" stand on one line; zel-select moves shares line by line, so put each "
                             "share on lines of its own");
        auto [earlier, added] = first_lines.emplace(uid, entry.start());
        if (!added)
            throw data_error(document.path() + ": lender ID " + uid + " stands twice in AuthorizedDevice (lines " +
                             std::to_string(earlier->second + 1) + " and " + line +
                             "); zel-select would keep only one of them, so remove the other by hand");
        previous_end = entry.end();
        previous_uid = uid;
        first = false;
    }
}

/// Whether two entries hold the same keys and values, all the way down.
bool same_entry(const VdfEntry& one, const VdfEntry& other)
{
    if (one.key() != other.key() || one.is_section() != other.is_section())
        return false;
    if (!one.is_section())
        return one.value() == other.value();
    const auto one_items = one.items();
    const auto other_items = other.items();
    return std::equal(one_items.begin(), one_items.end(), other_items.begin(), other_items.end(),
                      [](const auto& a, const auto& b) { return same_entry(a.second, b.second); });
}

/// Whether the lines of `entry` hold that entry and nothing else, so that copying or deleting
/// them line by line copies or deletes exactly it (not a brace or an entry beside it).
bool owns_its_lines(const VdfEntry& entry)
{
    try {
        const auto alone = VdfFile::from_text(entry.getraw(), "").data().items();
        return alone.size() == 1 && same_entry(alone.front().second, entry);
    } catch (const format_error&) {
        return false;
    }
}

/// The refusal of a Steam configuration without family-sharing authorisations.
data_error no_authorisations(const VdfFile& config)
{
    // Current Steam clients keep none: their Steam Families replaced this kind of sharing.
    return data_error(config.path() +
                      ": this Steam configuration holds no family-sharing authorisations (no section "
                      "InstallConfigStore > AuthorizedDevice); zel-select serves Steam's older family library "
                      "sharing, which Steam Families replaced");
}

/// Whether config.vdf's InstallConfigStore lacks the key AuthorizedDevice altogether. Throws
/// the refusal for a file without InstallConfigStore or whose AuthorizedDevice is no section.
bool lacks_devices_section(const VdfFile& config)
{
    if (has_install_section(config, "AuthorizedDevice"))
        return false;
    const auto root = config.data();
    if (!root.contains("InstallConfigStore") || !root["InstallConfigStore"].is_section() ||
        root["InstallConfigStore"].contains("AuthorizedDevice"))
        throw no_authorisations(config);
    return true;
}

/// The blanks that begin `text`.
std::string leading_blanks(const std::string& text)
{
    return text.substr(0, text.find_first_not_of(" \t"));
}

/// Puts an empty AuthorizedDevice section back where Steam keeps it, as the last entry of
/// InstallConfigStore, indented as the entry before it and with the file's line ends; every
/// other line stays as it is. Throws format_error when the section's closing brace shares its
/// line with an entry.
void add_devices_section(const VdfFile& config)
{
    auto store = config.data()["InstallConfigStore"];
    const auto entries = store.items();
    const std::string indent =
        entries.empty() ? leading_blanks(store.getraw()) + "\t" : leading_blanks(entries.back().second.getraw());
    const std::string& end = config.line_end();
    store.append(indent + "\"AuthorizedDevice\"" + end + indent + "{" + end + indent + "}" + end);
}

/// Throws share_file_changed when `file` is no longer what the run read.
void check_unchanged(const std::string& file, const files::fingerprint& origin)
{
    if (files::fingerprint_of(file) != origin)
        throw share_file_changed(file,
                                 file + " changed while zel-select was editing it; nothing was written: run zel-select "
                                        "again (quit Steam first with -Q)");
}

/// The fingerprint of a document just read: the file's size and time from before the read and
/// the hash of the text that was parsed, so a write in between shows as a change.
files::fingerprint fingerprint_of_read(const files::fingerprint& before, const VdfFile& document)
{
    files::fingerprint result = before;
    result.hash = files::text_hash(document.text());
    return result;
}

}  // namespace

zel_share::zel_share(VdfSection sect, bool enabled_, std::string uid_, std::string name_)
    : vdf_sect(std::move(sect)), enabled(enabled_), uid(std::move(uid_)), name(std::move(name_))
{}

long long zel_share::timeused() const
{
    std::string text = vdf_sect.get("timeused", "0");
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long long whole = std::strtoll(begin, &end, 10);
    if (end != begin && *end == '\0' && errno == 0)
        return whole;
    double number = std::strtod(begin, &end);
    if (end != begin && *end == '\0' && number > -9.2e18 && number < 9.2e18)
        return static_cast<long long>(number);
    return 0;
}

std::string format_share_line(const std::string& state, const std::string& num, const std::string& name,
                              const std::string& uid, const std::string& last_use, std::size_t id_width)
{
    return "  " + pad_right(state, 4) + " " + pad_left(num, 3) + "   " + pad_right(printable(name), 16) + " " +
           pad_left(printable(uid), id_width) + "   " + last_use + "\n";
}

std::size_t lender_id_width(const std::string& uid)
{
    return std::max(zel_share::min_id_width, display_width(printable(uid)));
}

std::string zel_share::format_line(long long num, bool printuse, std::size_t id_width) const
{
    return format_share_line(enabled ? "on" : "off", std::to_string(num), name, uid,
                             printuse ? c_locale_time(timeused()) : std::string(), id_width);
}

void zel_share::printshare(long long num, bool printuse, std::size_t id_width) const
{
    zel_output() << format_line(num, printuse, id_width);
}

void share_map::insert(zel_share share)
{
    auto found = index_.find(share.uid);
    if (found != index_.end()) {
        shares_[found->second] = std::move(share);
        return;
    }
    index_.emplace(share.uid, shares_.size());
    shares_.push_back(std::move(share));
}

void zel_virura::read_shares()
{
    const bool read_only = access == file_access::read_only;
    // Without the lock, the leftovers of an edit may be another run's edit under way.
    if (!read_only)
        finish_interrupted_edit(file_config, file_disabled);
    std::error_code error;
    const bool has_disabled_file = fs::exists(files::native_path(file_disabled), error);

    share.clear();
    auto config_before = files::status_of(file_config);
    vdf_config.emplace(file_config);
    config_origin = fingerprint_of_read(config_before, *vdf_config);
    // Without the section every share may still wait in the disabled-shares file; a run that
    // finds none there refuses before it creates that file.
    authorized_device_missing = lacks_devices_section(*vdf_config);
    if (authorized_device_missing && !has_disabled_file)
        throw no_authorisations(*vdf_config);
    if (!has_disabled_file && !read_only)
        files::replace_file(file_disabled, empty_disabled_text(), new_suffix);

    auto disabled_before = files::status_of(file_disabled);
    if (has_disabled_file || !read_only)
        vdf_disabled.emplace(file_disabled);
    else
        vdf_disabled.emplace(VdfFile::from_text(empty_disabled_text(), file_disabled));
    disabled_origin = fingerprint_of_read(disabled_before, *vdf_disabled);
    auto disabled_section = install_section(*vdf_disabled, "AuthorizedDevice");
    if (authorized_device_missing && disabled_section.keys().empty())
        throw no_authorisations(*vdf_config);
    const auto enabled_entries = authorized_device_missing ? std::vector<std::pair<std::string, VdfEntry>>()
                                                           : install_section(*vdf_config, "AuthorizedDevice").items();

    // The names as the last gathernames left them, so that a listing after a write names every
    // lender as the one before it did, typed names included.
    const auto cached = cached_names();
    const auto remembered = fallback_names();
    auto order = priority_order();
    std::set<std::string> ordered(order.begin(), order.end());
    auto add = [&](const std::string& uid, const VdfEntry& entry, bool enabled) {
        zel_share added(entry, enabled, uid, zel_share::placeholder_name);
        if (auto known = cached.find(uid); known != cached.end()) {
            added.name = known->second;
        } else {
            added.namefallback = true;
            if (auto typed = remembered.find(uid); typed != remembered.end())
                added.name = typed->second;
        }
        share.insert(std::move(added));
        if (ordered.insert(uid).second)
            order.push_back(uid);
    };
    for (const auto& [uid, entry] : enabled_entries)
        add(uid, entry, true);
    for (const auto& [uid, entry] : disabled_section.items())
        if (!share.contains(uid))
            add(uid, entry, false);

    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (const auto& uid : order)
        if (share.contains(uid) && seen.insert(uid).second)
            kept.push_back(uid);
    set_priority_order(kept);
}

void zel_virura::write_shares()
{
    // Edited on copies: a write that fails leaves the documents as read, to be tried again.
    VdfFile config = vdf_config->copy();
    VdfFile disabled = vdf_disabled->copy();
    auto disabled_section = install_section(disabled, "AuthorizedDevice");
    check_rewritable(disabled, disabled_section);
    if (!authorized_device_missing)
        check_rewritable(config, install_section(config, "AuthorizedDevice"));
    disabled_section.clear();
    // Steam's file gets back the section it lost only for a share to go into it; without one
    // it stays as it is.
    if (!authorized_device_missing)
        install_section(config, "AuthorizedDevice").clear();
    else if (std::any_of(share.begin(), share.end(), [](const zel_share& entry) { return entry.enabled; }))
        add_devices_section(config);

    // Every share is written exactly once: in priority order, then any share the order lacks.
    std::set<std::string> written;
    auto place = [&](const zel_share& entry) {
        if (!written.insert(entry.uid).second)
            return;
        auto raw = entry.vdf_sect.getraw();
        if (entry.enabled)
            install_section(config, "AuthorizedDevice").append(raw);
        else
            install_section(disabled, "AuthorizedDevice").append(raw);
    };
    for (const auto& uid : priority_order())
        if (share.contains(uid))
            place(share.at(uid));
    for (const auto& entry : share)
        place(entry);

    // Both new files are complete and on disk before either old file is replaced; the record
    // beside config.vdf lets a run cut off between the two renames be finished safely.
    files::staged_file new_disabled(file_disabled, disabled.text(), new_suffix);
    files::staged_file new_config(file_config, config.text(), new_suffix);
    write_edit_origin(new_config.target(), {config_origin, new_disabled.target()});
    const std::string record = origin_record_name(new_config.target());
    try {
        // Another program's newer file is never replaced by one made from an older read.
        check_unchanged(file_disabled, disabled_origin);
        check_unchanged(file_config, config_origin);
        new_disabled.commit();
    } catch (...) {
        std::error_code ignored;
        fs::remove(files::native_path(record), ignored);
        throw;
    }
    // From here a share may stand only in the new config.vdf: it stays for the next run.
    new_config.keep();
    if (files::fingerprint_of(file_config) != config_origin) {
        // Steam's file is kept as Steam wrote it; no share is left out of both files.
        finish_interrupted_edit(file_config, file_disabled);
        throw share_file_changed(file_config,
                                 file_config + " changed while zel-select was writing the edit: " + file_disabled +
                                     " was written, " + file_config +
                                     " was not, and the shares the edit would have enabled are kept in " +
                                     file_disabled + ": run zel-select again (quit Steam first with -Q)",
                                 true);
    }
    new_config.commit();
    std::error_code ignored;
    fs::remove(files::native_path(record), ignored);
    vdf_config = std::move(config);
    vdf_disabled = std::move(disabled);
    authorized_device_missing = !has_install_section(*vdf_config, "AuthorizedDevice");
}

void zel_virura::read_shares_and_names()
{
    read_shares();
    do_upgrade();
    gathernames();
    if (access == file_access::read_write)
        write_settings();
}

void zel_virura::do_upgrade()
{
    auto store = vdf_disabled->data()["InstallConfigStore"];
    if (!store.is_section() || !store.contains("AuthorizedLender"))
        return;
    install_section(*vdf_config, "AuthorizedLender");
    // The names move line by line: lines shared with anything else would take that along.
    const auto old_section = store["AuthorizedLender"];
    const auto old_names = old_section.items();
    const bool movable =
        owns_its_lines(old_section) &&
        std::all_of(old_names.begin(), old_names.end(), [](const auto& item) { return owns_its_lines(item.second); });
    if (!movable)
        throw data_error(vdf_disabled->path() + ": line " + std::to_string(old_section.start() + 1) +
                         ": the older layout's AuthorizedLender section shares lines with other text; zel-select "
                         "moves it line by line, so put it and each of its entries on lines of their own");
    for (const auto& [uid, entry] : old_names) {
        (void)uid;
        // Refuses a target whose braces share a line with entries, where no line is safe to insert before.
        install_section(*vdf_config, "AuthorizedLender").append(entry.getraw());
    }
    vdf_disabled->dellines(old_section.start(), old_section.end());
    // The names are where gathernames looks for them; the files are left to a run with the lock.
    if (access == file_access::read_only)
        return;
    zel_output() << "upgrading data format to 0.0.3\n";
    write_shares();
    read_shares();
}

void zel_virura::print_shares() const
{
    if (authorized_device_missing)
        zel_warning_output() << "zel-select: Steam's section InstallConfigStore > AuthorizedDevice is missing from "
                             << vdf_config->path() << ": every share is disabled, in " << vdf_disabled->path()
                             << "; enabling one (-e, -E or the window) creates the section again\n";
    else if (share.empty())
        zel_warning_output() << "zel-select: no lender has authorised this computer, so there are no shares\n";

    // Ten-digit lender IDs are common: the column takes the widest, so that the dates line up.
    std::size_t id_width = zel_share::min_id_width;
    for (const auto& entry : share)
        id_width = std::max(id_width, lender_id_width(entry.uid));
    auto& output = zel_output();
    output << "Shares:\n" << format_share_line("stat", "pri", "lender name", "lender ID", "last use", id_width);
    long long number = 1;
    for (const auto& uid : priority_order())
        share.at(uid).printshare(number++, true, id_width);
}
