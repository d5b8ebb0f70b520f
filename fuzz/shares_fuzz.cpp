// Fuzzes the share store as a run uses it. The input is cut at its first two NUL bytes into
// config.vdf, zel-disabled.vdf (missing when the input has no NUL) and an edit: one byte per
// share, bit 0 switches the share on or off, the other bits give its place in the priority
// order. The files are read, brought up from the older layout of the disabled-shares file,
// edited and written, as a run does.
// After every write each share stands whole in exactly one of the two files, in priority
// order, and every other line is as it was (blank and comment lines inside AuthorizedDevice
// excepted: the section is rebuilt from its shares). A config.vdf without AuthorizedDevice gets
// the section back, as InstallConfigStore's last entry, only when a share is enabled. Whatever
// the store refuses fails with the project's own errors, naming a file, and leaves both files
// byte for byte as they were; a refused read creates no missing disabled-shares file.
#include "core/controller.h"
#include "core/output.h"
#include "fuzz_support.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace {

const std::string config_file = "config.vdf";
const std::string disabled_file = "zel-disabled.vdf";
// What read_shares writes when the disabled-shares file is missing.
const std::string new_disabled_text = "\"InstallConfigStore\"\n{\n\t\"AuthorizedDevice\"\n\t{\n\t}\n}\n";

/// Runs one step of the store; the message when it refused: share files it cannot use
/// (data_error) or text that is no VDF or cannot be edited line by line (format_error). Any
/// other exception ends the run as a fault. The one place that names the error types.
std::optional<std::string> refusal(const std::function<void()>& step)
{
    try {
        step();
        return std::nullopt;
    } catch (const data_error& error) {
        return std::string(error.what());
    } catch (const format_error& error) {
        return std::string(error.what());
    }
}

struct share_files {
    std::optional<std::string> config;
    std::optional<std::string> disabled;
    bool operator==(const share_files& other) const { return config == other.config && disabled == other.disabled; }
};

share_files files_now()
{
    return {zel_fuzz::read_text(config_file), zel_fuzz::read_text(disabled_file)};
}

/// The files a write leaves beside the share files while it runs; none may stay after it.
void check_no_leftovers()
{
    for (const std::string& name :
         {config_file + ".new", disabled_file + ".new", config_file + ".origin", config_file + ".origin.tmp"})
        ZEL_FUZZ_CHECK(!std::filesystem::exists(name), name + " was left behind");
}

void check_refused(const std::string& message, const share_files& before)
{
    ZEL_FUZZ_CHECK(message.find(config_file) != std::string::npos || message.find(disabled_file) != std::string::npos,
                   "the message names neither file: " + message);
    ZEL_FUZZ_CHECK(files_now() == before, "a refused step changed the files: " + message);
    check_no_leftovers();
}

/// A file the store has read or written, parsed again here.
VdfFile parse(const std::string& text, const std::string& name)
{
    std::optional<VdfFile> document;
    const auto message = refusal([&] { document.emplace(VdfFile::from_text(text, name)); });
    ZEL_FUZZ_CHECK(!message, "a file the store read or wrote does not read: " + message.value_or(""));
    return *document;
}

/// InstallConfigStore > `key` as the store finds it (the last of equal keys); nothing when missing.
std::optional<VdfEntry> store_section(const VdfFile& document, const char* key)
{
    auto root = document.data();
    if (!root.contains("InstallConfigStore") || !root["InstallConfigStore"].contains(key))
        return std::nullopt;
    return root["InstallConfigStore"][key];
}

struct share_record {
    std::string uid;
    bool enabled;
    std::string raw;
};

using share_list = std::vector<share_record>;

/// The store's shares in priority order, as the next write must place them.
share_list shares_in_order(const zel_virura& zel)
{
    share_list list;
    for (const auto& uid : zel.priority_order()) {
        const auto& share = zel.share.at(uid);
        list.push_back({uid, share.enabled, share.vdf_sect.getraw()});
    }
    ZEL_FUZZ_CHECK(list.size() == zel.share.size(), "the priority order does not hold every share once");
    return list;
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto end = std::min(text.find('\n', begin), text.size() - 1) + 1;
        lines.push_back(text.substr(begin, end - begin));
        begin = end;
    }
    return lines;
}

bool blank_or_comment(const std::string& line)
{
    const auto first = line.find_first_not_of(" \t\r\n\v\f");
    return first == std::string::npos || line.compare(first, 2, "//") == 0;
}

/// A range of lines [begin, end) by index (a byte order mark counts as part of line 0).
using line_range = std::pair<std::size_t, std::size_t>;

/// The lines of `text` that an edit must keep: all but those in `dropped`, and but the blank and
/// comment lines within `loose`.
std::vector<std::string> kept_lines(const std::string& text, const std::vector<line_range>& dropped, line_range loose)
{
    std::vector<std::string> kept;
    const auto lines = split_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        bool drop = std::any_of(dropped.begin(), dropped.end(),
                                [&](const line_range& range) { return i >= range.first && i < range.second; });
        drop = drop || (i > loose.first && i < loose.second && blank_or_comment(lines[i]));
        if (!drop)
            kept.push_back(lines[i]);
    }
    return kept;
}

/// The lines of the entries of `section`, and the inside of the section.
void entry_lines(const VdfEntry& section, std::vector<line_range>& dropped, line_range& loose)
{
    for (const auto& [key, entry] : section.items()) {
        (void)key;
        dropped.emplace_back(entry.start(), entry.end());
    }
    loose = {section.start(), section.end() - 1};
}

/// What a write changed in one file besides AuthorizedDevice: entries added to one section, or
/// a section taken out.
struct other_change {
    const char* added_to = nullptr;     // the section of the new file whose entries were added
    std::vector<std::string> added;     // their raw texts
    std::optional<line_range> removed;  // the lines of the old file that were taken out
};

/// Checks one file after a write: its AuthorizedDevice holds exactly `expected`, whole and in
/// this order, and every line outside it is unchanged but for `change`.
void check_file(const std::string& name, const std::string& old_text, const std::string& new_text,
                const share_list& expected, const other_change& change)
{
    const VdfFile old_document = parse(old_text, name);
    const VdfFile new_document = parse(new_text, name);
    const auto old_section = store_section(old_document, "AuthorizedDevice");
    const auto new_section = store_section(new_document, "AuthorizedDevice");
    if (old_section) {
        ZEL_FUZZ_CHECK(new_section && new_section->is_section(), name + ": AuthorizedDevice is gone");
    } else {
        ZEL_FUZZ_CHECK(name == config_file, name + ": AuthorizedDevice was missing and the store read it");
        ZEL_FUZZ_CHECK(new_section.has_value() == !expected.empty(),
                       name + (new_section ? ": AuthorizedDevice put back with no share to hold"
                                           : ": AuthorizedDevice not put back for its shares"));
    }
    if (new_section) {
        const auto items = new_section->items();
        ZEL_FUZZ_CHECK(items.size() == expected.size(), name + ": " + std::to_string(items.size()) + " shares where " +
                                                            std::to_string(expected.size()) + " belong");
        for (std::size_t i = 0; i < items.size(); ++i) {
            ZEL_FUZZ_CHECK(items[i].first == expected[i].uid,
                           name + ": share " + expected[i].uid + " is not in its place");
            ZEL_FUZZ_CHECK(items[i].second.getraw() == expected[i].raw,
                           name + ": share " + expected[i].uid + " changed");
        }
    }

    std::vector<line_range> old_dropped;
    std::vector<line_range> new_dropped;
    line_range old_loose{0, 0};
    line_range new_loose{0, 0};
    if (old_section) {
        entry_lines(*old_section, old_dropped, old_loose);
        entry_lines(*new_section, new_dropped, new_loose);
    } else if (new_section) {
        // Put back whole, as the last entry of InstallConfigStore, in the file's line ends.
        const auto store = new_document.data()["InstallConfigStore"].items();
        ZEL_FUZZ_CHECK(!store.empty() && store.back().second.start() == new_section->start(),
                       name + ": AuthorizedDevice is not put back as InstallConfigStore's last entry");
        const std::string key_line = split_lines(new_section->getraw()).front();
        const auto blanks = key_line.find_first_not_of(" \t");
        ZEL_FUZZ_CHECK(key_line.substr(blanks) == "\"AuthorizedDevice\"" + new_document.line_end(),
                       name + ": AuthorizedDevice is put back as " + key_line);
        new_dropped.emplace_back(new_section->start(), new_section->end());
    }
    if (change.removed)
        old_dropped.push_back(*change.removed);
    if (change.added_to) {
        const auto old_target = store_section(old_document, change.added_to);
        const auto new_target = store_section(new_document, change.added_to);
        ZEL_FUZZ_CHECK(old_target && new_target && new_target->is_section(),
                       name + ": " + change.added_to + " is gone");
        // Entries that were there and entries that were added, each once, wherever they stand.
        std::multiset<std::string> old_raws;
        std::multiset<std::string> new_raws;
        for (const auto& item : old_target->items())
            old_raws.insert(item.second.getraw());
        for (const auto& raw : change.added)
            old_raws.insert(raw);
        for (const auto& item : new_target->items())
            new_raws.insert(item.second.getraw());
        ZEL_FUZZ_CHECK(old_raws == new_raws,
                       name + ": the entries of " + change.added_to + " are not the old and the added ones");
        line_range unused;
        entry_lines(*old_target, old_dropped, unused);
        entry_lines(*new_target, new_dropped, unused);
    }
    ZEL_FUZZ_CHECK(kept_lines(old_text, old_dropped, old_loose) == kept_lines(new_text, new_dropped, new_loose),
                   name + ": lines outside the shares changed");
}

/// Both files after a successful write.
void check_written(const share_files& before, const share_list& shares, const other_change& config_change,
                   const other_change& disabled_change)
{
    check_no_leftovers();
    const share_files after = files_now();
    ZEL_FUZZ_CHECK(after.config && after.disabled && before.config && before.disabled, "a share file is missing");
    share_list enabled;
    share_list disabled;
    for (const auto& share : shares)
        (share.enabled ? enabled : disabled).push_back(share);
    check_file(config_file, *before.config, *after.config, enabled, config_change);
    check_file(disabled_file, *before.disabled, *after.disabled, disabled, disabled_change);
}

/// The shares just read are those of the two files: each lender ID once, enabled exactly when
/// config.vdf holds it, its text that of an entry of the file it came from.
void check_read(const zel_virura& zel, const share_files& files)
{
    const VdfFile config = parse(*files.config, config_file);
    const VdfFile disabled = parse(*files.disabled, disabled_file);
    std::multimap<std::string, std::string> in_config;
    std::multimap<std::string, std::string> in_disabled;
    const auto config_section = store_section(config, "AuthorizedDevice");
    ZEL_FUZZ_CHECK(zel.authorized_device_missing == !config_section,
                   "config.vdf's AuthorizedDevice is taken as missing when it is not, or the other way");
    ZEL_FUZZ_CHECK(config_section || !zel.share.empty(), "a config.vdf without AuthorizedDevice read with no share");
    if (config_section)
        for (const auto& [uid, entry] : config_section->items())
            in_config.emplace(uid, entry.getraw());
    for (const auto& [uid, entry] : store_section(disabled, "AuthorizedDevice")->items())
        in_disabled.emplace(uid, entry.getraw());
    std::set<std::string> uids;
    for (const auto& share : zel.share) {
        ZEL_FUZZ_CHECK(uids.insert(share.uid).second, "lender ID " + share.uid + " read twice");
        ZEL_FUZZ_CHECK(share.enabled == (in_config.count(share.uid) > 0), "share " + share.uid + " in the wrong state");
        const auto& source = share.enabled ? in_config : in_disabled;
        const auto [first, last] = source.equal_range(share.uid);
        ZEL_FUZZ_CHECK(
            std::any_of(first, last, [&](const auto& item) { return item.second == share.vdf_sect.getraw(); }),
            "share " + share.uid + " is not the text of its entry");
    }
    for (const auto* source : {&in_config, &in_disabled})
        for (const auto& item : *source)
            ZEL_FUZZ_CHECK(uids.count(item.first) == 1, "share " + item.first + " was not read");
}

/// The entries of the older layout's InstallConfigStore > AuthorizedLender in the disabled file,
/// and its lines; nothing when the file has the current layout.
std::optional<std::pair<std::vector<std::string>, line_range>> old_layout_lenders(const std::string& text)
{
    const VdfFile disabled = parse(text, disabled_file);
    const auto section = store_section(disabled, "AuthorizedLender");
    if (!section)
        return std::nullopt;
    std::vector<std::string> raws;
    for (const auto& item : section->items())
        raws.push_back(item.second.getraw());
    return std::make_pair(raws, line_range{section->start(), section->end()});
}

void check_share_store(const std::vector<std::string>& parts)
{
    for (const std::string& name : {config_file, disabled_file})
        std::filesystem::remove(name);
    zel_fuzz::write_text(config_file, parts[0]);
    if (parts.size() > 1)
        zel_fuzz::write_text(disabled_file, parts[1]);
    const std::string edit = parts.size() > 2 ? parts[2] : std::string();

    std::ostringstream output;
    set_zel_output(&output);
    set_zel_warning_output(&output);
    zel_virura zel;
    zel.file_config = config_file;

    // Reading.
    share_files before = files_now();
    if (auto message = refusal([&] { zel.read_shares(); })) {
        check_refused(*message, before);
        return;
    }
    before = files_now();
    ZEL_FUZZ_CHECK(parts.size() > 1 || before.disabled == new_disabled_text, "the missing disabled file was not made");
    check_read(zel, before);

    // The upgrade from the older layout, which writes both files when it applies.
    const auto lenders = old_layout_lenders(*before.disabled);
    const share_list read = shares_in_order(zel);
    if (auto message = refusal([&] { zel.do_upgrade(); })) {
        ZEL_FUZZ_CHECK(lenders, "a file of the current layout was refused by the upgrade: " + *message);
        check_refused(*message, before);
        return;
    }
    ZEL_FUZZ_CHECK(output.str() == (lenders ? "upgrading data format to 0.0.3\n" : ""),
                   "unexpected output: " + output.str());
    if (lenders) {
        other_change config_change;
        config_change.added_to = "AuthorizedLender";
        config_change.added = lenders->first;
        other_change disabled_change;
        disabled_change.removed = lenders->second;
        check_written(before, read, config_change, disabled_change);
        ZEL_FUZZ_CHECK(shares_in_order(zel).size() == read.size(), "the upgrade lost shares");
        before = files_now();
    } else {
        ZEL_FUZZ_CHECK(files_now() == before, "an upgrade with nothing to do changed the files");
    }

    // The edit: switch shares on or off and reorder them, then write.
    std::vector<std::string> order = zel.priority_order();
    std::map<std::string, int> place;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const int byte = i < edit.size() ? static_cast<unsigned char>(edit[i]) : 0;
        if (byte & 1)
            zel.share.at(order[i]).enabled = !zel.share.at(order[i]).enabled;
        place[order[i]] = byte >> 1;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](const std::string& a, const std::string& b) { return place[a] < place[b]; });
    zel.set_priority_order(order);
    const share_list edited = shares_in_order(zel);
    if (auto message = refusal([&] { zel.write_shares(); })) {
        check_refused(*message, before);
        return;
    }
    check_written(before, edited, {}, {});

    // What was written reads back as it was edited, and writing it again changes nothing.
    const share_files written = files_now();
    const auto again = refusal([&] { zel.read_shares(); });
    ZEL_FUZZ_CHECK(!again, "written files do not read: " + again.value_or(""));
    check_read(zel, written);
    for (const auto& share : edited)
        ZEL_FUZZ_CHECK(zel.share.at(share.uid).enabled == share.enabled, "share " + share.uid + " lost its state");
    const auto rewrite = refusal([&] { zel.write_shares(); });
    ZEL_FUZZ_CHECK(!rewrite, "written files cannot be written again: " + rewrite.value_or(""));
    ZEL_FUZZ_CHECK(files_now() == written, "writing the same shares again changed the files");
    check_no_leftovers();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zel_fuzz::in_scratch_directory scratch;
    check_share_store(zel_fuzz::split_input(data, size, 3));
    set_zel_output(nullptr);
    set_zel_warning_output(nullptr);
    return 0;
}
