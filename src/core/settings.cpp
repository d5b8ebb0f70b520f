// The settings file: loading it with defaults, the Steam paths derived from it, and saving it.
#include "core/controller.h"
#include "core/host_system.h"
#include "core/settings_json.h"
#include "utf8/utf8.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Deeper files are refused on reading, so that writing them back cannot exhaust the stack.
constexpr int deepest_nesting = 1000;

std::string join_path(const std::string& base, const std::string& part)
{
    return files::utf8_path(files::native_path(base) / files::native_path(part));
}

std::string about_file(const std::string& what)
{
    return std::string(zel_virura::settings_file) + ": " + what;
}

/// The line, counted from 1, that holds the byte at `offset`.
std::size_t line_of(const std::string& text, std::size_t offset)
{
    return static_cast<std::size_t>(
               std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n')) +
           1;
}

[[noreturn]] void wrong_type(const std::string& key, const char* expected)
{
    throw data_error(about_file(key + " must be " + expected));
}

bool is_text_list(const nlohmann::json& value)
{
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const nlohmann::json& item) { return item.is_string(); });
}

bool is_text_table(const nlohmann::json& value)
{
    return value.is_object() &&
           std::all_of(value.begin(), value.end(), [](const nlohmann::json& item) { return item.is_string(); });
}

/// Throws data_error naming the key of the first value whose type the program cannot use.
void check_types(const nlohmann::json& record)
{
    if (!record.is_object())
        throw data_error(about_file("the top level must be an object"));
    for (const char* key : {"steampath", "steampath2"})
        if (record.contains(key) && !record[key].is_string())
            wrong_type(std::string("\"") + key + "\"", "a text");
    if (record.contains("order") && !is_text_list(record["order"]))
        wrong_type("\"order\"", "a list of texts");
    for (const char* key : {"autoquit", "autostart", "autorestart"})
        if (record.contains(key) && !record[key].is_boolean())
            wrong_type(std::string("\"") + key + "\"", "true or false");
    if (!record.contains("namecache"))
        return;
    const auto& cache = record["namecache"];
    if (!cache.is_object())
        wrong_type("\"namecache\"", "an object");
    if (cache.contains("time") && !cache["time"].is_number())
        wrong_type("\"time\" in \"namecache\"", "a number");
    for (const char* key : {"content", "fallback"})
        if (cache.contains(key) && !is_text_table(cache[key]))
            wrong_type(std::string("\"") + key + "\" in \"namecache\"", "an object whose values are texts");
}

/// The settings file's bytes, or nothing when it cannot be opened.
std::optional<std::string> read_file_text()
{
    std::optional<files::block_reader> file;
    try {
        file.emplace(zel_virura::settings_file);
    } catch (const file_error& error) {
        // A pipe or device in the file's place would block the read or never end it.
        if (error.code() == std::errc::no_such_device)
            throw data_error(about_file("not a regular file"));
        if (error.code() != std::errc::is_a_directory)
            return std::nullopt;
        throw data_error(about_file("cannot read: " + error.code().message()));
    }
    try {
        return file->read_rest();
    } catch (const file_error& error) {
        throw data_error(about_file("cannot read: " + error.code().message()));
    }
}

nlohmann::json parse_settings(const std::string& text)
{
    std::size_t invalid = utf8::find_invalid(text);
    if (invalid != std::string::npos) {
        const std::size_t line = line_of(text, invalid);
        const std::string detail =
            "not valid UTF-8 at line " + std::to_string(line) + " (byte offset " + std::to_string(invalid) + ")";
        throw format_error(about_file(detail), zel_virura::settings_file, line, invalid, detail);
    }
    static const std::string too_deep =
        "not valid JSON: nested deeper than " + std::to_string(deepest_nesting) + " levels";
    auto limit_depth = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth >= deepest_nesting)
            throw format_error(about_file(too_deep), zel_virura::settings_file, std::nullopt, std::nullopt, too_deep);
        return true;
    };
    try {
        return nlohmann::json::parse(text, limit_depth);
    } catch (const nlohmann::json::exception& error) {
        // Syntax errors and numbers out of range alike. Drop the library's
        // "[json.exception.parse_error.101] " tag; the rest names the place.
        std::string reason = error.what();
        auto tag_end = reason.find("] ");
        if (reason.rfind("[json.exception.", 0) == 0 && tag_end != std::string::npos)
            reason.erase(0, tag_end + 2);
        const std::string detail = "not valid JSON: " + reason;
        // A syntax error knows its place; a number out of range does not.
        std::optional<std::size_t> line;
        std::optional<std::uint64_t> offset;
        if (const auto* syntax = dynamic_cast<const nlohmann::json::parse_error*>(&error); syntax && syntax->byte > 0) {
            offset = std::min<std::uint64_t>(syntax->byte - 1, text.size());
            line = line_of(text, static_cast<std::size_t>(*offset));
        }
        throw format_error(about_file(detail), zel_virura::settings_file, line, offset, detail);
    }
}

void fill(nlohmann::json& object, const char* key, nlohmann::json value)
{
    if (!object.contains(key))
        object[key] = std::move(value);
}

}  // namespace

zel_virura::zel_virura(file_access access_, settings_creation creation_)
    : clock([] { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }),
      access(access_), creation(creation_)
{
    read_settings();
}

void zel_virura::read_settings()
{
    auto text = read_file_text();
    bool is_new = !text;
    nlohmann::json record = is_new ? nlohmann::json::object() : parse_settings(*text);
    check_types(record);

    fill(record, "steampath", join_path("..", ".."));
    fill(record, "order", nlohmann::json::array());
    fill(record, "namecache", nlohmann::json::object());
    fill(record, "autoquit", false);
    fill(record, "autostart", false);
    fill(record, "autorestart", false);
    auto& cache = record["namecache"];
    fill(cache, "time", 0);
    fill(cache, "content", nlohmann::json::object());
    fill(cache, "fallback", nlohmann::json::object());
    const auto steampath = record["steampath"].get<std::string>();
    fill(record, "steampath2", platform_steam.default_data_directory(steampath));
    settings = std::move(record);
    update_steam_paths();

    // A run that could not lock the settings file leaves its creation to the run that holds it.
    if (is_new && access == file_access::read_write && creation == settings_creation::on_loading)
        write_settings();
}

void zel_virura::update_steam_paths()
{
    // The stored paths keep a leading "~"; the derived ones stand for the home directory.
    const auto directory = steam_directory();
    steam_exe = join_path(directory, platform_steam.executable);
    steam_name = platform_steam.process_name;
    steam_command = sandbox_steam_command(directory);
    if (steam_command.empty())
        steam_command = {steam_exe};
    file_config = join_path(join_path(steam_data_directory(), "config"), "config.vdf");
    file_disabled = "zel-disabled.vdf";
}

void zel_virura::write_settings() const
{
    if (access == file_access::read_only)
        throw std::logic_error("zel-select writes no settings in a run that could not lock them");
    std::string text;
    try {
        text = dump_settings_json(settings, files::native_line_end);
    } catch (const std::invalid_argument& error) {
        throw data_error(about_file(std::string("cannot write: ") + error.what()));
    }
    // Through a temporary file and a rename, so a crash never leaves a half-written settings file.
    files::replace_file(settings_file, text, ".tmp");
}

std::vector<std::string> zel_virura::priority_order() const
{
    auto order = settings.find("order");
    if (order == settings.end() || !is_text_list(*order))
        wrong_type("\"order\"", "a list of texts");
    return order->get<std::vector<std::string>>();
}

void zel_virura::set_priority_order(const std::vector<std::string>& order)
{
    settings["order"] = order;
}

namespace {

const nlohmann::json& member(const nlohmann::json& object, const char* key, const std::string& name,
                             const char* expected, bool (nlohmann::json::*is_type)() const noexcept)
{
    auto found = object.find(key);
    if (found == object.end() || !((*found).*is_type)())
        wrong_type(name, expected);
    return *found;
}

const nlohmann::json& name_cache(const nlohmann::json& settings)
{
    return member(settings, "namecache", "\"namecache\"", "an object", &nlohmann::json::is_object);
}

name_table names_in(const nlohmann::json& settings, const char* key)
{
    const auto& cache = name_cache(settings);
    auto table = cache.find(key);
    if (table == cache.end() || !is_text_table(*table))
        wrong_type(std::string("\"") + key + "\" in \"namecache\"", "an object whose values are texts");
    return table->get<name_table>();
}

}  // namespace

std::string zel_virura::steam_directory() const
{
    return expand_home(
        member(settings, "steampath", "\"steampath\"", "a text", &nlohmann::json::is_string).get<std::string>());
}

void zel_virura::set_steam_directory(const std::string& directory)
{
    settings["steampath"] = directory;
}

std::string zel_virura::steam_data_directory() const
{
    return expand_home(
        member(settings, "steampath2", "\"steampath2\"", "a text", &nlohmann::json::is_string).get<std::string>());
}

void zel_virura::set_steam_data_directory(const std::string& directory)
{
    settings["steampath2"] = directory;
}

bool zel_virura::auto_quit() const
{
    return member(settings, "autoquit", "\"autoquit\"", "true or false", &nlohmann::json::is_boolean).get<bool>();
}

bool zel_virura::auto_start() const
{
    return member(settings, "autostart", "\"autostart\"", "true or false", &nlohmann::json::is_boolean).get<bool>();
}

bool zel_virura::auto_restart() const
{
    return member(settings, "autorestart", "\"autorestart\"", "true or false", &nlohmann::json::is_boolean).get<bool>();
}

double zel_virura::name_cache_time() const
{
    return member(name_cache(settings), "time", "\"time\" in \"namecache\"", "a number", &nlohmann::json::is_number)
        .get<double>();
}

void zel_virura::set_name_cache_time(double seconds)
{
    settings["namecache"]["time"] = seconds;
}

name_table zel_virura::cached_names() const
{
    return names_in(settings, "content");
}

void zel_virura::set_cached_names(const name_table& names)
{
    settings["namecache"]["content"] = names;
}

name_table zel_virura::fallback_names() const
{
    return names_in(settings, "fallback");
}

void zel_virura::set_fallback_names(const name_table& names)
{
    settings["namecache"]["fallback"] = names;
}
