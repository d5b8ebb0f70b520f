#include "zel-virura/source_lookup.h"

#include "vdf/section_keys.h"
#include "zel-virura/name_search.h"

#include <algorithm>
#include <exception>
#include <future>
#include <limits>
#include <sstream>
#include <system_error>
#include <tuple>

namespace fs = std::filesystem;

namespace source_lookup {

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

// What a key of a licence list says: a package ID, or a whole number that can be no package's
// ID (nothing), or, being no whole number, that the list of licences ends before it.
struct licence_key {
    bool ends_list = false;
    std::optional<std::uint32_t> package;
};

licence_key read_licence_key(const std::string& key)
{
    const auto number = read_whole_number(key);
    if (!number)
        return {true, std::nullopt};
    if (number->negative && !number->digits.empty())
        return {};
    const auto value = bounded_value(number->digits, largest_id);
    if (!value)
        return {};
    return {false, static_cast<std::uint32_t>(*value)};
}

// Lender IDs name directories below userdata; only plain digits may, so that no key of
// config.vdf can lead the path out of it.
bool plain_decimal(const std::string& uid)
{
    return !uid.empty() && std::all_of(uid.begin(), uid.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The packages a licence list names: the keys of UserLocalConfigStore > Licenses, read without
// building the document (a family's lists hold tens of thousands of licences, and the tree cost
// more than the rest of the report), up to the first key that is no whole number. Nothing when
// the file cannot be read or is not a document that VdfFile would read.
std::optional<std::vector<std::uint32_t>> read_licence_list(const fs::path& path)
{
    std::optional<std::vector<std::string>> keys;
    try {
        keys = vdf::section_keys(vdf::file_bytes(files::utf8_path(path)), "UserLocalConfigStore", "Licenses");
    } catch (const file_error&) {
        return std::nullopt;
    }
    if (!keys)
        return std::nullopt;
    std::vector<std::uint32_t> packages;
    for (const std::string& key : *keys) {
        const licence_key read = read_licence_key(key);
        if (read.ends_list)
            break;
        if (read.package)
            packages.push_back(*read.package);
    }
    return packages;
}

// A licence list that is missing, unreadable or malformed gives no packages; one whose keys
// stop being package numbers gives those before.
licence_holders read_licences(const share_map& shares, const fs::path& steam_data)
{
    licence_holders holders;
    for (const zel_share& lender : shares) {
        if (!plain_decimal(lender.uid))
            continue;
        const std::size_t place = holders.lenders.size();
        holders.lenders.push_back(lender.uid);
        if (const auto packages =
                read_licence_list(steam_data / "userdata" / lender.uid / "config" / "localconfig.vdf")) {
            for (const std::uint32_t package : *packages)
                holders.held.emplace_back(package, place);
        }
    }
    return holders;
}

// The app cache as a lookup reads it: the apps whose packages are wanted, what the reader
// printed and how it failed.
struct app_read {
    std::vector<std::uint32_t> apps;
    std::string diagnostics;
    std::exception_ptr failure;
};

// Reads the app cache on a thread of its own, while the licence lists and the package cache are
// read: it takes about as long as they do, and a second core does it meanwhile. Where no thread
// can be had, it is read when its result is asked for.
std::future<app_read> read_apps_aside(const std::string& file, const app_reading& read_apps)
{
    const auto read = [&file, &read_apps] {
        app_read result;
        std::ostringstream printed;
        try {
            result.apps = read_apps(file, printed);
        } catch (...) {
            result.failure = std::current_exception();
        }
        result.diagnostics = printed.str();
        return result;
    };
    try {
        return std::async(std::launch::async, read);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, read);
    }
}

}  // namespace

std::optional<target> parse_target(const std::string& text)
{
    target read;
    const auto number = read_whole_number(text);
    const std::uint64_t largest =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (number && number->negative ? 1 : 0);
    const auto value = number ? bounded_value(number->digits, largest) : std::nullopt;
    if (!value) {
        read.value = text;
        read.folded = search_form(text);
        if (read.folded.empty())
            return std::nullopt;
        return read;
    }
    if (!number->negative)
        read.app = static_cast<std::int64_t>(*value);
    else  // The most negative value has no positive counterpart.
        read.app = *value == 0 ? 0 : -static_cast<std::int64_t>(*value - 1) - 1;
    return read;
}

std::optional<std::uint32_t> app_id(std::int64_t app)
{
    if (app < 0 || static_cast<std::uint64_t>(app) > largest_id)
        return std::nullopt;
    return static_cast<std::uint32_t>(app);
}

std::vector<std::uint32_t> licence_holders::packages() const
{
    std::vector<std::uint32_t> ids;
    ids.reserve(held.size());
    for (const auto& [package, lender] : held)
        ids.push_back(package);
    return ids;
}

cache_reads read_caches(const share_map& shares, const fs::path& steam_data, const app_reading& read_apps,
                        std::vector<std::uint32_t> apps, packages_wanted wanted, std::ostream& diagnostics)
{
    const std::string app_file = files::utf8_path(steam_data / "appcache" / "appinfo.vdf");
    std::future<app_read> reading = read_apps_aside(app_file, read_apps);
    cache_reads reads;
    reads.holders = read_licences(shares, steam_data);
    std::optional<app_read> read;
    const auto finish = [&] {
        if (!read) {
            read = reading.get();
            diagnostics << read->diagnostics;
        }
    };
    const std::string package_file = files::utf8_path(steam_data / "appcache" / "packageinfo.vdf");
    switch (wanted) {
    case packages_wanted::granting_asked:
        reads.granting = binvdf::find_package_apps(package_file, reads.holders.packages(), apps, diagnostics);
        break;
    case packages_wanted::granting_found: {
        // The package cache is checked while the apps are found, and they are asked for once it
        // has been.
        const auto found = [&] {
            finish();
            if (!read->failure)
                apps.insert(apps.end(), read->apps.begin(), read->apps.end());
            return apps;
        };
        reads.granting = binvdf::find_package_apps_later(package_file, reads.holders.packages(), found, diagnostics);
        break;
    }
    case packages_wanted::granting_any:
        reads.grants = binvdf::find_package_grants(package_file, reads.holders.packages(), diagnostics);
        break;
    }
    finish();
    if (read->failure)
        std::rethrow_exception(read->failure);
    return reads;
}

bool is_game(std::string_view type)
{
    return search_form(type) == "game";
}

bool match_rank::operator<(const match_rank& other) const
{
    return std::tie(not_lendable, not_equal, not_game, app) <
           std::tie(other.not_lendable, other.not_equal, other.not_game, other.app);
}

match_rank rank_match(std::uint32_t app, std::string_view folded_name, std::string_view part, bool game, bool lendable)
{
    return {!lendable, folded_name != part, !game, app};
}

}  // namespace source_lookup
