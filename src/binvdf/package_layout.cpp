// The package cache: the version and the universe, then entries of package ID, SHA-1, change
// number (and, in the newer layout, a token) and key-value record, up to package_list_end.
#include "layouts.h"
#include "record_scan.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>

namespace binvdf::detail {

// Current clients write a newer layout under a new version number.
std::optional<layout> newer_package_layout(std::uint32_t version)
{
    if (version != packages_with_token)
        return std::nullopt;
    layout newer;
    newer.package_token = true;
    return newer;
}

namespace {

// The package list, entry by entry, for parser::read_list.
class package_list {
public:
    explicit package_list(parser& reader)
        : reader_(reader), sha1_(reader.fixed_name("sha1")), change_(reader.fixed_name("change")),
          token_(reader.fixed_name("token"))
    {}

    // The ID of the next package, or nothing at the end of the list.
    std::optional<std::uint32_t> next_id() { return reader_.read_id(package_list_end, "package list", "a package ID"); }

    // Reads a package after its ID: its record, which starts with the fixed fields, when it is
    // kept; otherwise it is still read, so that its faults count.
    std::optional<record> read_entry(std::uint32_t id)
    {
        if (!reader_.wanted(id)) {
            reader_.read_sha1("the SHA-1");
            read_numbers(nullptr);
            reader_.read_record(nullptr);
            return std::nullopt;
        }
        return read_kept();
    }

    // Reads a package after its ID into a record.
    record read_kept()
    {
        const std::string_view sha1 = reader_.read_sha1("the SHA-1");
        const open_record rec = reader_.open();
        reader_.add_sha1(rec, sha1_, sha1);
        read_numbers(&rec);
        reader_.read_record(&rec);
        return reader_.close(rec);
    }

    // Reads the change number and, in the newer layout, the token: into `rec` unless it is null.
    void read_numbers(const open_record* rec)
    {
        const std::uint32_t change = reader_.read_uint32("the change number");
        if (rec != nullptr)
            reader_.add_hex(*rec, change_, change);
        if (!reader_.form().package_token)
            return;
        const std::uint64_t token = reader_.read_uint64("the token");
        if (rec != nullptr)
            reader_.add_number(*rec, token_, kind::uint64, token);
    }

private:
    parser& reader_;
    // The names of the fields before a package's record.
    const std::uint32_t sha1_;
    const std::uint32_t change_;
    const std::uint32_t token_;
};

// The apps that the package after its ID at `start` grants, read again into a record, in
// ascending order.
std::vector<std::uint32_t> granted_apps(parser& reader, package_list& packages, std::uint32_t id, std::uint64_t start)
{
    reader.input().seek(start);
    std::vector<std::uint32_t> granted = package_app_ids(id, packages.read_kept());
    std::sort(granted.begin(), granted.end());
    granted.erase(std::unique(granted.begin(), granted.end()), granted.end());
    return granted;
}

// Reads the package after its ID at `start` again into a record and keeps those of `apps`
// (sorted) that it grants.
void keep_granted(parser& reader, package_list& packages, std::uint32_t id, std::uint64_t start,
                  const std::vector<std::uint32_t>& apps, package_apps& found)
{
    const std::vector<std::uint32_t> granted = granted_apps(reader, packages, id, start);
    std::vector<std::uint32_t> asked;
    std::set_intersection(granted.begin(), granted.end(), apps.begin(), apps.end(), std::back_inserter(asked));
    if (!asked.empty())
        found[id] = std::move(asked);
}

// How check_package went: whether the scan could tell, whether its watch found an app, and
// whether the record was as Steam writes it (appids_watch::plain).
struct package_check {
    bool scanned;
    bool found;
    bool plain;
};

// Checks a package after its ID as the parser would, scanning its record rather than reading
// it; a wanted package's record is scanned with an appids_watch of `apps` and `listed`. When
// the scan cannot tell, the parser reads the record instead, and throws when it does not fit.
package_check check_package(parser& reader, package_list& packages, std::uint32_t id, bool wanted,
                            const app_watch_list* apps, std::vector<std::uint32_t>* listed)
{
    file_input& in = reader.input();
    reader.read_sha1("the SHA-1");
    packages.read_numbers(nullptr);
    const std::uint64_t record_start = in.offset();
    package_check result{true, false, false};
    if (wanted) {
        char digits[10];
        const auto written = std::to_chars(digits, digits + sizeof digits, id);
        appids_watch watch(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)), apps, listed);
        result.scanned = scan_record(in, watch);
        result.found = watch.found;
        result.plain = watch.plain;
    } else {
        no_watch checking_only;
        result.scanned = scan_record(in, checking_only);
    }
    if (result.scanned) {
        reader.count_record();
    } else {
        // The parser words the fault as a whole parse would.
        in.seek(record_start);
        reader.read_record(nullptr);
    }
    return result;
}

// The package list for a lookup of apps: every package is checked, but only the wanted ones
// that may grant an app asked for are read into records, and only their apps are kept.
class app_lookup_list {
public:
    app_lookup_list(parser& reader, const std::vector<std::uint32_t>& apps, package_apps& found)
        : reader_(reader), packages_(reader), apps_(apps), watched_(apps), found_(found)
    {}

    std::optional<std::uint32_t> next_id() { return packages_.next_id(); }

    // Checks a package after its ID, passing over its record, which a wanted package has read
    // again only when it may grant an app asked for; keeps nothing in the parse's result.
    std::optional<record> read_entry(std::uint32_t id)
    {
        const std::uint64_t start = reader_.input().offset();
        const bool wanted = reader_.wanted(id);
        // A later package of the same ID replaces the earlier one.
        if (wanted)
            found_.erase(id);
        const package_check check = check_package(reader_, packages_, id, wanted, &watched_, nullptr);
        if (check.scanned ? check.found : wanted)
            keep_apps(id, start);
        return std::nullopt;
    }

private:
    void keep_apps(std::uint32_t id, std::uint64_t start)
    {
        keep_granted(reader_, packages_, id, start, apps_, found_);
    }

    parser& reader_;
    package_list packages_;
    const std::vector<std::uint32_t>& apps_;  // sorted
    const app_watch_list watched_;
    package_apps& found_;
};

// The package list for a lookup of apps that are named only once the list has been checked:
// of each wanted package, where it starts and the numbers its appids may grant are noted, so
// that afterwards only those that may grant an app asked for are read again.
class later_lookup_list {
public:
    // `expected` is about how many packages are wanted.
    later_lookup_list(parser& reader, std::size_t expected) : reader_(reader), packages_(reader)
    {
        noted_.reserve(expected);
        listed_.reserve(4 * expected);
    }

    std::optional<std::uint32_t> next_id() { return packages_.next_id(); }

    std::optional<record> read_entry(std::uint32_t id)
    {
        const bool wanted = reader_.wanted(id);
        noted_package noted{id, static_cast<std::uint32_t>(listed_.size()), reader_.input().offset(), 0, false, false};
        const package_check check = check_package(reader_, packages_, id, wanted, nullptr, &listed_);
        if (!check.scanned) {
            listed_.resize(noted.first);
            noted.read_again = true;
        }
        if (wanted) {
            noted.count = static_cast<std::uint32_t>(listed_.size() - noted.first);
            noted.plain = check.scanned && check.plain;
            noted_.push_back(noted);
        }
        return std::nullopt;
    }

    // The packages noted that grant one or more of `apps` (sorted), each with those apps.
    package_apps finish(const std::vector<std::uint32_t>& apps)
    {
        package_apps found;
        for (const noted_package& noted : last_of_each()) {
            const auto first = listed_.begin() + noted.first;
            const bool may_grant =
                noted.read_again || std::any_of(first, first + noted.count, [&apps](std::uint32_t app) {
                    return std::binary_search(apps.begin(), apps.end(), app);
                });
            if (may_grant)
                keep_granted(reader_, packages_, noted.id, noted.start, apps, found);
        }
        return found;
    }

    // Every package noted that grants an app, with every app it grants.
    package_grants finish_every()
    {
        package_grants found;
        std::vector<std::uint32_t> granted;
        for (const noted_package& noted : last_of_each()) {
            if (noted.plain) {
                const auto first = listed_.begin() + noted.first;
                granted.assign(first, first + noted.count);
                std::sort(granted.begin(), granted.end());
                granted.erase(std::unique(granted.begin(), granted.end()), granted.end());
            } else if (noted.read_again || noted.count != 0) {
                granted = granted_apps(reader_, packages_, noted.id, noted.start);
            } else {
                continue;
            }
            if (granted.empty())
                continue;
            found.packages.push_back(noted.id);
            found.apps.insert(found.apps.end(), granted.begin(), granted.end());
            found.app_ends.push_back(found.apps.size());
        }
        return found;
    }

private:
    struct noted_package {
        std::uint32_t id;
        std::uint32_t first;  // of its numbers in listed_
        std::uint64_t start;  // after the ID
        std::uint32_t count;
        bool read_again;  // the scan could not tell: the parser read it
        bool plain;       // its numbers are the apps it grants
    };

    // The packages noted, in ascending order, each as its last entry in the file, which
    // replaces the earlier ones.
    std::vector<noted_package> last_of_each()
    {
        // IDs mostly ascend already.
        const auto by_id = [](const noted_package& a, const noted_package& b) { return a.id < b.id; };
        if (!std::is_sorted(noted_.begin(), noted_.end(), by_id))
            std::stable_sort(noted_.begin(), noted_.end(), by_id);
        std::vector<noted_package> last;
        last.reserve(noted_.size());
        for (std::size_t i = 0; i < noted_.size(); ++i) {
            if (i + 1 == noted_.size() || noted_[i + 1].id != noted_[i].id)
                last.push_back(noted_[i]);
        }
        return last;
    }

    parser& reader_;
    package_list packages_;
    std::vector<noted_package> noted_;
    std::vector<std::uint32_t> listed_;
};

}  // namespace

package_cache read_packages(parser& reader)
{
    package_cache result;
    reader.read_header(result.version, result.universe);
    package_list list(reader);
    reader.read_list(result.pkgs, "package", list);
    result.storage = reader.stored();
    return result;
}

package_apps read_package_apps(parser& reader, const std::vector<std::uint32_t>& apps)
{
    std::string version;
    std::string universe;
    reader.read_header(version, universe);
    package_apps found;
    app_lookup_list list(reader, apps, found);
    std::map<std::uint32_t, record> none;
    reader.read_list(none, "package", list);
    return found;
}

package_apps read_package_apps_later(parser& reader, std::size_t packages,
                                     const std::function<std::vector<std::uint32_t>()>& apps)
{
    std::string version;
    std::string universe;
    reader.read_header(version, universe);
    later_lookup_list list(reader, packages);
    std::map<std::uint32_t, record> none;
    reader.read_list(none, "package", list);
    std::vector<std::uint32_t> asked = apps();
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    return list.finish(asked);
}

package_grants read_package_grants(parser& reader, std::size_t packages)
{
    std::string version;
    std::string universe;
    reader.read_header(version, universe);
    later_lookup_list list(reader, packages);
    std::map<std::uint32_t, record> none;
    reader.read_list(none, "package", list);
    return list.finish_every();
}

}  // namespace binvdf::detail

namespace binvdf {

std::vector<std::uint32_t> package_app_ids(std::uint32_t id, const record& package)
{
    std::vector<std::uint32_t> apps;
    const auto details = package.find_record(std::to_string(id));
    const auto appids = details ? details->find_record("appids") : std::nullopt;
    if (!appids)
        return apps;
    for (const field& item : *appids) {
        if (item.value.is_record())
            break;
        if (item.value.is_integer() && item.value.as_integer() <= 0xFFFFFFFF)
            apps.push_back(static_cast<std::uint32_t>(item.value.as_integer()));
    }
    return apps;
}

}  // namespace binvdf
