// The source report: which shares' lenders hold a licence for a package that contains an app,
// from the lenders' licence lists and Steam's binary package and app caches.
#include "binvdf.h"
#include "zel-virura.h"
#include "zel-virura/output.h"
#include "zel-virura/text.h"

#include <algorithm>
#include <stdexcept>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t largest_id = std::numeric_limits<std::uint32_t>::max();

// A decimal whole number as written: optional white space around it, an optional sign, digits.
struct whole_number {
    bool negative = false;
    std::string_view digits;  // without leading zeros; empty for zero
};

std::optional<whole_number> read_whole_number(std::string_view text)
{
    constexpr std::string_view white_space = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(white_space);
    if (first == std::string_view::npos)
        return std::nullopt;
    text = text.substr(first, text.find_last_not_of(white_space) - first + 1);
    whole_number number;
    if (text.front() == '+' || text.front() == '-') {
        number.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    number.digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
    return number;
}

// The value of `digits` when it is at most `largest`.
std::optional<std::uint64_t> bounded_value(std::string_view digits, std::uint64_t largest)
{
    std::uint64_t value = 0;
    for (const char digit : digits) {
        const auto next = static_cast<std::uint64_t>(digit - '0');
        if (value > (largest - next) / 10)
            return std::nullopt;
        value = value * 10 + next;
    }
    return value;
}

// The package ID that a licence key names; nothing when the key is a whole number that can
// be no package's ID. Throws std::invalid_argument when the key is not a whole number.
std::optional<std::uint32_t> licence_package(const std::string& key)
{
    const auto number = read_whole_number(key);
    if (!number)
        throw std::invalid_argument("not a whole number");
    if (number->negative && !number->digits.empty())
        return std::nullopt;
    const auto value = bounded_value(number->digits, largest_id);
    if (!value)
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::int64_t target_app(const std::string& text)
{
    const auto number = read_whole_number(text);
    const std::uint64_t largest =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (number && number->negative ? 1 : 0);
    const auto value = number ? bounded_value(number->digits, largest) : std::nullopt;
    if (!value)
        throw data_error("not an app ID: '" + text + "'");
    if (!number->negative)
        return static_cast<std::int64_t>(*value);
    // The most negative value has no positive counterpart.
    return *value == 0 ? 0 : -static_cast<std::int64_t>(*value - 1) - 1;
}

// Lender IDs name directories below userdata; only plain digits may, so that no key of
// config.vdf can lead the path out of it.
bool plain_decimal(const std::string& uid)
{
    return !uid.empty() && std::all_of(uid.begin(), uid.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text of appinfo > common > name, or nothing when any of them is missing.
std::optional<std::string> app_name(const binvdf::app_cache& cache, std::int64_t target)
{
    if (target < 0 || static_cast<std::uint64_t>(target) > largest_id)
        return std::nullopt;
    const auto app = cache.apps.find(static_cast<std::uint32_t>(target));
    if (app == cache.apps.end())
        return std::nullopt;
    const auto appinfo = app->second.find_record("appinfo");
    const auto common = appinfo ? appinfo->find_record("common") : std::nullopt;
    const auto name = common ? common->find("name") : std::nullopt;
    if (!name || name->is_record())
        return std::nullopt;
    if (name->is_integer())
        return std::to_string(name->as_integer());
    return std::string(name->as_text());
}

}  // namespace

void zel_virura::gather_source()
{
    pkg_to_uids.clear();
    app_to_pkg.clear();
    const fs::path steam_data = files::native_path(steam_data_directory());

    for (const zel_share& lender : share) {
        if (!plain_decimal(lender.uid))
            continue;
        // A licence list that is missing, unreadable or malformed, or whose keys stop being
        // package numbers, gives the packages read before the fault.
        try {
            const VdfFile licences(files::utf8_path(steam_data / "userdata" / lender.uid / "config" / "localconfig.vdf"));
            for (const std::string& key : licences.data()["UserLocalConfigStore"]["Licenses"].keys()) {
                if (const auto package = licence_package(key))
                    pkg_to_uids[*package].insert(lender.uid);
            }
        } catch (const file_error&) {
        } catch (const format_error&) {
        } catch (const lookup_failure&) {
        } catch (const std::invalid_argument&) {
        }
    }

    const auto packages =
        binvdf::parsepkginfo(files::utf8_path(steam_data / "appcache" / "packageinfo.vdf"), {}, zel_output());
    for (const auto& [id, package] : packages.pkgs) {
        if (pkg_to_uids.count(id) == 0)
            continue;
        const auto details = package.find_record(std::to_string(id));
        const auto appids = details ? details->find_record("appids") : std::nullopt;
        if (!appids)
            continue;
        for (const binvdf::field& item : *appids) {
            // A nested record ends the package; what it added before stays.
            if (item.value.is_record())
                break;
            if (item.value.is_integer() && item.value.as_integer() <= largest_id)
                app_to_pkg[static_cast<std::uint32_t>(item.value.as_integer())].insert(id);
        }
    }
}

void zel_virura::locate_source(const option_lists& targetapps)
{
    std::vector<std::int64_t> targets;
    for (const auto& values : targetapps) {
        for (const std::string& value : values)
            targets.push_back(target_app(value));
    }

    gather_source();

    std::map<std::string, long long> priority;
    long long position = 1;
    for (const std::string& uid : priority_order())
        priority[uid] = position++;

    const fs::path steam_data = files::native_path(steam_data_directory());
    const auto apps = binvdf::parseappinfo(files::utf8_path(steam_data / "appcache" / "appinfo.vdf"),
                                           binvdf::id_set(targets.begin(), targets.end()), zel_output());

    std::ostream& out = zel_output();
    for (const std::int64_t target : targets) {
        if (targets.size() > 1)
            out << "\n";
        const auto name = app_name(apps, target);
        if (!name) {
            out << "unknown app " << target << "\n";
            continue;
        }
        out << "sources for app " << target << " (" << printable(*name) << "):\n";
        const auto packages = target >= 0 ? app_to_pkg.find(static_cast<std::uint32_t>(target)) : app_to_pkg.end();
        if (packages == app_to_pkg.end() || packages->second.empty()) {
            out << " none\n";
            continue;
        }
        for (const std::uint32_t package : packages->second) {
            const std::string id = std::to_string(package);
            out << " package " << std::string(id.size() < 6 ? 6 - id.size() : 0, ' ') << id << ":\n";
            std::vector<std::pair<long long, std::string>> lenders;
            for (const std::string& uid : pkg_to_uids[package]) {
                const auto ranked = priority.find(uid);
                if (ranked != priority.end())
                    lenders.emplace_back(ranked->second, uid);
            }
            std::sort(lenders.begin(), lenders.end());
            for (const auto& [rank, uid] : lenders)
                share.at(uid).printshare(rank, false);
        }
    }
}
