// The source report: which shares' lenders hold a licence for a package that contains an app,
// from the lenders' licence lists and Steam's binary package and app caches.
#include "binvdf.h"
#include "zel-virura.h"
#include "zel-virura/output.h"
#include "zel-virura/text.h"
#include "utf8/utf8.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <future>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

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

// What a byte is to Steam's text format: a blank, the end of a word, the end of a run of a
// quoted text. A table, as every byte of a licence list is looked at once or twice.
constexpr unsigned char blank = 1;
constexpr unsigned char ends_word = 2;
constexpr unsigned char ends_quoted_run = 4;
struct byte_classes {
    unsigned char of[256] = {};
    constexpr byte_classes()
    {
        for (const char c : {' ', '\t', '\r', '\n', '\v', '\f'})
            of[static_cast<unsigned char>(c)] = blank | ends_word;
        of[static_cast<unsigned char>('"')] = ends_word | ends_quoted_run;
        of[static_cast<unsigned char>('{')] = ends_word;
        of[static_cast<unsigned char>('}')] = ends_word;
        of[static_cast<unsigned char>('\\')] = ends_quoted_run;
    }
};
constexpr byte_classes text_format_bytes;

// The licences of one list: UserLocalConfigStore > Licenses of a localconfig.vdf, read as
// VdfFile reads the file and looks the keys up, without building its tree: a family's lists
// hold tens of thousands of licences, and the tree cost more than the rest of the report.
class licence_list_reader {
public:
    explicit licence_list_reader(std::string_view text) : text_(text) {}

    // The packages that the list's keys name, up to the first key that is no whole number; or
    // nothing when the text is not a well-formed document (VdfFile would refuse it) or lacks a
    // Licenses section.
    std::optional<std::vector<std::uint32_t>> read()
    {
        // The document reader's checks of the bytes: UTF-8 without NUL bytes.
        if (std::memchr(text_.data(), 0, text_.size()) != nullptr || !utf8::is_valid(text_))
            return std::nullopt;
        if (!parse() || last_store_ != place::section || last_licences_ != place::section)
            return std::nullopt;
        return std::move(packages_);
    }

private:
    // Where the last entry of a key looked up is: missing, a plain value or a section.
    enum class place { missing, value, section };
    static constexpr std::size_t max_depth = 256;  // as the document reader nests sections

    // The grammar of vdf::parser::run: entries of a key and a value or a section, blanks and
    // comments between them, platform conditions after them. False where that parse fails.
    bool parse()
    {
        std::size_t depth = 0;
        for (;;) {
            skip_blanks();
            if (at_end())
                return depth == 0;
            const char c = text_[pos_];
            if (c == '}') {
                if (depth == 0)
                    return false;
                --depth;
                in_licences_ = in_licences_ && depth >= 2;
                in_store_ = in_store_ && depth >= 1;
                ++pos_;
                continue;
            }
            if (c == '{' || c == '[')
                return false;
            // Only the keys of the sections looked up are needed as text.
            const bool licence = in_licences_ && depth == 2;
            const bool wanted = licence || depth == 0 || (in_store_ && depth == 1);
            if (!read_token(wanted))
                return false;
            skip_blanks();
            if (!at_end() && text_[pos_] == '[') {
                if (!skip_condition())
                    return false;
                skip_blanks();
            }
            if (at_end() || text_[pos_] == '}')
                return false;
            const bool section = text_[pos_] == '{';
            // Of equal keys the last counts, as VdfFile looks keys up.
            if (depth == 0 && same_key(token_, "UserLocalConfigStore")) {
                last_store_ = section ? place::section : place::value;
                last_licences_ = place::missing;
                packages_.clear();
                stopped_ = false;
            } else if (in_store_ && depth == 1 && same_key(token_, "Licenses")) {
                last_licences_ = section ? place::section : place::value;
                packages_.clear();
                stopped_ = false;
            } else if (licence) {
                add_licence();
            }
            if (section) {
                if (depth >= max_depth)
                    return false;
                if (depth == 0)
                    in_store_ = same_key(token_, "UserLocalConfigStore");
                else if (depth == 1 && in_store_)
                    in_licences_ = same_key(token_, "Licenses");
                ++depth;
                ++pos_;
                continue;
            }
            if (!read_token(false))
                return false;
            skip_blanks();
            if (!at_end() && text_[pos_] == '[' && !skip_condition())
                return false;
        }
    }

    // The key's package, as the report reads licence keys; a key that is no whole number ends the list.
    void add_licence();

    bool at_end() const { return pos_ >= text_.size(); }

    static bool is(char c, unsigned char what)
    {
        return (text_format_bytes.of[static_cast<unsigned char>(c)] & what) != 0;
    }

    void skip_blanks()
    {
        while (!at_end()) {
            const char c = text_[pos_];
            if (is(c, blank)) {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
                const std::size_t line_end = text_.find('\n', pos_);
                pos_ = line_end == std::string_view::npos ? text_.size() : line_end;
            } else {
                return;
            }
        }
    }

    // A condition such as [$WIN32] ends on its line.
    bool skip_condition()
    {
        const std::size_t close = text_.find_first_of("]\n", pos_);
        if (close == std::string_view::npos || text_[close] == '\n')
            return false;
        pos_ = close + 1;
        return true;
    }

    // Reads a key or a value, into token_ when `keep`; false for quoted text that is not closed.
    bool read_token(bool keep)
    {
        token_.clear();
        if (text_[pos_] != '"') {
            const std::size_t begin = pos_;
            while (!at_end() && !is(text_[pos_], ends_word))
                ++pos_;
            if (keep)
                token_.assign(text_.data() + begin, pos_ - begin);
            return true;
        }
        ++pos_;
        for (;;) {
            std::size_t stop = pos_;
            while (stop < text_.size() && !is(text_[stop], ends_quoted_run))
                ++stop;
            if (stop == text_.size())
                return false;
            if (keep)
                token_.append(text_.data() + pos_, stop - pos_);
            pos_ = stop;
            if (text_[pos_] == '"') {
                ++pos_;
                return true;
            }
            // A backslash: four escapes stand for a character; any other stays as it is.
            const char escaped = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
            const char resolved = escaped == '"' ? '"' : escaped == '\\' ? '\\' : escaped == 'n' ? '\n'
                                  : escaped == 't' ? '\t' : '\0';
            if (resolved != '\0') {
                if (keep)
                    token_ += resolved;
                pos_ += 2;
            } else {
                if (keep)
                    token_ += '\\';
                ++pos_;
            }
        }
    }

    // ASCII letters in either case, as VdfFile compares keys.
    static bool same_key(std::string_view a, std::string_view b)
    {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
            const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
            if (x != y)
                return false;
        }
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string token_;
    place last_store_ = place::missing;     // the last top-level UserLocalConfigStore
    place last_licences_ = place::missing;  // the last Licenses in it
    bool in_store_ = false;     // the open section at depth 1 is that UserLocalConfigStore
    bool in_licences_ = false;  // the open section at depth 2 is that Licenses
    std::vector<std::uint32_t> packages_;
    bool stopped_ = false;
};

void licence_list_reader::add_licence()
{
    if (stopped_)
        return;
    try {
        if (const auto package = licence_package(token_))
            packages_.push_back(*package);
    } catch (const std::invalid_argument&) {
        stopped_ = true;
    }
}

// The bytes of the file, as VdfFile reads them (without a leading byte order mark); nothing
// when it cannot be read or is no regular file.
std::optional<std::string> read_licence_file(const fs::path& path)
{
    std::error_code error;
    const auto status = fs::status(path, error);
    // A pipe or a device would make the read wait for a writer.
    if (fs::is_directory(status) || (fs::exists(status) && !fs::is_regular_file(status)))
        return std::nullopt;
    std::FILE* file = files::open_stdio(files::utf8_path(path), "rb");
    if (file == nullptr)
        return std::nullopt;
    std::string bytes;
    const auto size = fs::file_size(path, error);
    if (!error)
        bytes.reserve(static_cast<std::size_t>(size));
    char buffer[1 << 16];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, count);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return std::nullopt;
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.erase(0, 3);
    return bytes;
}

// The packages of the lenders' licence lists, as pairs of a package and the lender's place in
// `lenders`: flat, as the lists hold tens of thousands of licences of which a report names few.
struct licence_holders {
    std::vector<std::string> lenders;
    std::vector<std::pair<std::uint32_t, std::size_t>> held;

    std::vector<std::uint32_t> packages() const
    {
        std::vector<std::uint32_t> ids;
        ids.reserve(held.size());
        for (const auto& [package, lender] : held)
            ids.push_back(package);
        return ids;
    }
};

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
        const auto text = read_licence_file(steam_data / "userdata" / lender.uid / "config" / "localconfig.vdf");
        if (!text)
            continue;
        if (const auto packages = licence_list_reader(*text).read()) {
            for (const std::uint32_t package : *packages)
                holders.held.emplace_back(package, place);
        }
    }
    return holders;
}

std::string package_cache_file(const fs::path& steam_data)
{
    return files::utf8_path(steam_data / "appcache" / "packageinfo.vdf");
}

// The app cache as a report reads it, with what the reader printed and how it failed.
struct app_read {
    binvdf::app_cache apps;
    std::string diagnostics;
    std::exception_ptr failure;
};

// Reads the app cache on a thread of its own, while the licence lists and the package cache
// are read: it takes about as long as they do, and a second core does it meanwhile. Where no
// thread can be had, it is read when its result is asked for.
std::future<app_read> read_apps_aside(const std::string& file, const binvdf::id_set& wanted)
{
    const auto read = [&file, &wanted] {
        app_read result;
        std::ostringstream printed;
        try {
            result.apps = binvdf::parseappinfo(file, wanted, printed);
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

void zel_virura::gather_source()
{
    pkg_to_uids.clear();
    app_to_pkg.clear();
    const fs::path steam_data = files::native_path(steam_data_directory());
    const licence_holders holders = read_licences(share, steam_data);
    for (const auto& [package, lender] : holders.held)
        pkg_to_uids[package].insert(holders.lenders[lender]);

    const auto packages = binvdf::parsepkginfo(package_cache_file(steam_data), {}, zel_output());
    for (const auto& [id, package] : packages.pkgs) {
        if (pkg_to_uids.count(id) == 0)
            continue;
        for (const std::uint32_t app : binvdf::package_app_ids(id, package))
            app_to_pkg[app].insert(id);
    }
}

void zel_virura::locate_source(const option_lists& targetapps)
{
    std::vector<std::int64_t> targets;
    for (const auto& values : targetapps) {
        for (const std::string& value : values)
            targets.push_back(target_app(value));
    }

    // Only what the report prints is gathered: the lenders of the packages that grant a target.
    pkg_to_uids.clear();
    app_to_pkg.clear();
    const fs::path steam_data = files::native_path(steam_data_directory());
    const binvdf::id_set wanted_apps(targets.begin(), targets.end());
    const std::string app_file = files::utf8_path(steam_data / "appcache" / "appinfo.vdf");
    std::future<app_read> reading = read_apps_aside(app_file, wanted_apps);
    const licence_holders holders = read_licences(share, steam_data);
    std::vector<std::uint32_t> target_ids;
    for (const std::int64_t target : targets) {
        if (target >= 0 && static_cast<std::uint64_t>(target) <= largest_id)
            target_ids.push_back(static_cast<std::uint32_t>(target));
    }
    const binvdf::package_apps granting =
        binvdf::find_package_apps(package_cache_file(steam_data), holders.packages(), target_ids, zel_output());
    for (const auto& [package, apps] : granting) {
        for (const std::uint32_t app : apps)
            app_to_pkg[app].insert(package);
    }
    if (!granting.empty()) {
        for (const auto& [package, lender] : holders.held) {
            if (granting.count(package) != 0)
                pkg_to_uids[package].insert(holders.lenders[lender]);
        }
    }

    std::map<std::string, long long> priority;
    long long position = 1;
    for (const std::string& uid : priority_order())
        priority[uid] = position++;

    app_read read = reading.get();
    std::ostream& out = zel_output();
    out << read.diagnostics;
    if (read.failure)
        std::rethrow_exception(read.failure);
    const binvdf::app_cache& apps = read.apps;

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
