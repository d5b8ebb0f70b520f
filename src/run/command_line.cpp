#include "run/command_line.h"

#include "utf8/utf8.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

// The parser follows the conventions of Python's argparse, which users of such tools
// know: its matching rules, its messages and its help layout at 80 columns.

namespace {

constexpr std::string_view program_name = "zel-select";

struct option_spec {
    char short_name;
    std::string_view long_name;
    std::string_view metavar;  // empty for an option without values
    std::string_view group;
    std::string_view help;
    bool command_line::*flag;
    option_lists command_line::*lists;
    bool exclusive;  // the options so marked exclude each other
};

constexpr std::string_view no_group = "options";
constexpr std::string_view edit_group = "enable/disable shares";
constexpr std::string_view priority_group = "change share priority";
constexpr std::string_view special_group = "special features";
constexpr std::string_view experimental_group = "experimental features";

const option_spec option_table[] = {
    {'h', "help", "", no_group, "show this help message and exit", &command_line::help, nullptr, false},
    {'l', "list", "", no_group, "show a textual list of all shares", &command_line::list, nullptr, false},
    {'g', "gui", "", no_group, "show graphical user interface", &command_line::gui, nullptr, false},
    {'e', "enable", "SHARE", edit_group, "shares to enable", nullptr, &command_line::enable, false},
    {'d', "disable", "SHARE", edit_group, "shares to disable", nullptr, &command_line::disable, false},
    {'E', "enable-others", "", edit_group, "enable all shares not explicitly disabled",
     &command_line::enable_others, nullptr, true},
    {'D', "disable-others", "", edit_group, "disable all shares not explicitly enabled",
     &command_line::disable_others, nullptr, true},
    {'H', "high-priority", "SHARE", priority_group, "shares to put on top of priority list", nullptr,
     &command_line::high_priority, false},
    {'L', "low-priority", "SHARE", priority_group, "shares to put on bottom of priority list", nullptr,
     &command_line::low_priority, false},
    {'f', "locate-source", "APPID", special_group, "show the sources of specific games", nullptr,
     &command_line::locate_source, false},
    {'Q', "quit-steam", "", experimental_group, "quit Steam before an edit or before the window opens",
     &command_line::quit_steam, nullptr, false},
    {'S', "start-steam", "", experimental_group, "start steam after zel-select is done",
     &command_line::start_steam, nullptr, false},
    {'R', "restart-steam", "", experimental_group, "as above but only if it was running",
     &command_line::restart_steam, nullptr, false},
    {'N', "no-auto-steam", "", experimental_group, "ignore autostart/quit settings in configfile",
     &command_line::no_auto_steam, nullptr, false},
};

constexpr std::string_view group_order[] = {no_group, edit_group, priority_group, special_group,
                                            experimental_group};

// The texts are laid out for a terminal of 80 columns, less argparse's margin of 2.
constexpr std::size_t text_width = 78;
constexpr std::size_t max_help_position = 24;

std::string short_string(const option_spec& option)
{
    return std::string{'-', option.short_name};
}

std::string long_string(const option_spec& option)
{
    return "--" + std::string(option.long_name);
}

bool takes_values(const option_spec& option)
{
    return !option.metavar.empty();
}

/// "-e/--enable": how messages name an option.
std::string option_name(const option_spec& option)
{
    return short_string(option) + "/" + long_string(option);
}

const option_spec* find_option(std::string_view option_string)
{
    for (const option_spec& option : option_table) {
        if (option_string == short_string(option) || option_string == long_string(option))
            return &option;
    }
    return nullptr;
}

usage_error option_error(const option_spec& option, const std::string& message)
{
    return usage_error("argument " + option_name(option) + ": " + message);
}

// Arguments are read as UTF-8; a byte that is not part of a valid sequence stands for
// itself as U+DC00 plus the byte, which is how Python decodes command lines.
struct code_point {
    char32_t value;
    std::size_t length;
};

code_point decode_at(std::string_view text, std::size_t position)
{
    const utf8::character character = utf8::decode(text, position);
    if (character.length == 0)
        return {char32_t{0xDC00} + static_cast<unsigned char>(text[position]), 1};
    return {character.code_point, character.length};
}

bool is_escaped_byte(const code_point& point)
{
    return point.length == 1 && point.value >= 0xDC80;
}

std::string hex(char32_t value, int digits)
{
    static constexpr char hex_digits[] = "0123456789abcdef";
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int index = digits - 1; index >= 0; --index) {
        text[static_cast<std::size_t>(index)] = hex_digits[value & 0xFu];
        value >>= 4;
    }
    return text;
}

/// How Python shows an argument on standard error: bytes that are not UTF-8 as \udcXX.
std::string shown(std::string_view text)
{
    std::string result;
    for (std::size_t position = 0; position < text.size();) {
        const code_point point = decode_at(text, position);
        if (is_escaped_byte(point))
            result += "\\u" + hex(point.value, 4);
        else
            result += text.substr(position, point.length);
        position += point.length;
    }
    return result;
}

struct code_range {
    char32_t first;
    char32_t last;
};

// Unicode 14 (Python 3.11): the assigned characters that are not printable (control,
// format, separator, surrogate, private use), space excepted.
constexpr code_range unprintable[] = {
    {0x0, 0x1f},       {0x7f, 0xa0},       {0xad, 0xad},       {0x600, 0x605},     {0x61c, 0x61c},
    {0x6dd, 0x6dd},    {0x70f, 0x70f},     {0x890, 0x891},     {0x8e2, 0x8e2},     {0x1680, 0x1680},
    {0x180e, 0x180e},  {0x2000, 0x200f},   {0x2028, 0x202f},   {0x205f, 0x2064},   {0x2066, 0x206f},
    {0x3000, 0x3000},  {0xd800, 0xf8ff},   {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd},
    {0x110cd, 0x110cd}, {0x13430, 0x13438}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
    {0xe0020, 0xe007f}, {0xf0000, 0xffffd}, {0x100000, 0x10fffd},
};

// Unicode 14: the decimal digits, which Python's \d matches.
constexpr code_range decimal_digits[] = {
    {0x30, 0x39},       {0x660, 0x669},     {0x6f0, 0x6f9},     {0x7c0, 0x7c9},     {0x966, 0x96f},
    {0x9e6, 0x9ef},     {0xa66, 0xa6f},     {0xae6, 0xaef},     {0xb66, 0xb6f},     {0xbe6, 0xbef},
    {0xc66, 0xc6f},     {0xce6, 0xcef},     {0xd66, 0xd6f},     {0xde6, 0xdef},     {0xe50, 0xe59},
    {0xed0, 0xed9},     {0xf20, 0xf29},     {0x1040, 0x1049},   {0x1090, 0x1099},   {0x17e0, 0x17e9},
    {0x1810, 0x1819},   {0x1946, 0x194f},   {0x19d0, 0x19d9},   {0x1a80, 0x1a89},   {0x1a90, 0x1a99},
    {0x1b50, 0x1b59},   {0x1bb0, 0x1bb9},   {0x1c40, 0x1c49},   {0x1c50, 0x1c59},   {0xa620, 0xa629},
    {0xa8d0, 0xa8d9},   {0xa900, 0xa909},   {0xa9d0, 0xa9d9},   {0xa9f0, 0xa9f9},   {0xaa50, 0xaa59},
    {0xabf0, 0xabf9},   {0xff10, 0xff19},   {0x104a0, 0x104a9}, {0x10d30, 0x10d39}, {0x11066, 0x1106f},
    {0x110f0, 0x110f9}, {0x11136, 0x1113f}, {0x111d0, 0x111d9}, {0x112f0, 0x112f9}, {0x11450, 0x11459},
    {0x114d0, 0x114d9}, {0x11650, 0x11659}, {0x116c0, 0x116c9}, {0x11730, 0x11739}, {0x118e0, 0x118e9},
    {0x11950, 0x11959}, {0x11c50, 0x11c59}, {0x11d50, 0x11d59}, {0x11da0, 0x11da9}, {0x16a60, 0x16a69},
    {0x16ac0, 0x16ac9}, {0x16b50, 0x16b59}, {0x1d7ce, 0x1d7ff}, {0x1e140, 0x1e149}, {0x1e2f0, 0x1e2f9},
    {0x1e950, 0x1e959}, {0x1fbf0, 0x1fbf9},
};

template <std::size_t size>
bool in_ranges(const code_range (&ranges)[size], char32_t value)
{
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [value](const code_range& range) { return value >= range.first && value <= range.last; });
}

/// The argument in quotes with escapes, as Python's repr() writes a string.
std::string quoted_argument(std::string_view text)
{
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string result(1, quote);
    for (std::size_t position = 0; position < text.size();) {
        const code_point point = decode_at(text, position);
        const char32_t value = point.value;
        if (value == static_cast<char32_t>(quote) || value == '\\')
            result += {'\\', static_cast<char>(value)};
        else if (value == '\t')
            result += "\\t";
        else if (value == '\n')
            result += "\\n";
        else if (value == '\r')
            result += "\\r";
        else if (!in_ranges(unprintable, value))
            result += text.substr(position, point.length);
        else if (value <= 0xFF)
            result += "\\x" + hex(value, 2);
        else if (value <= 0xFFFF)
            result += "\\u" + hex(value, 4);
        else
            result += "\\U" + hex(value, 8);
        position += point.length;
    }
    return result + quote;
}

/// True for "-5", "-.5", "-1.5" (and, as Python's "$" allows, with one line feed after).
bool looks_like_negative_number(std::string_view text)
{
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    if (text.empty() || text.front() != '-')
        return false;
    std::size_t digits_before = 0;
    std::size_t digits_after = 0;
    bool point_seen = false;
    for (std::size_t position = 1; position < text.size();) {
        const code_point point = decode_at(text, position);
        if (point.value == '.' && !point_seen) {
            point_seen = true;
        } else if (!is_escaped_byte(point) && in_ranges(decimal_digits, point.value)) {
            ++(point_seen ? digits_after : digits_before);
        } else {
            return false;
        }
        position += point.length;
    }
    return point_seen ? digits_after > 0 : digits_before > 0;
}

enum class argument_kind { value, separator, option };

struct classified_argument {
    std::string text;
    argument_kind kind = argument_kind::value;
    const option_spec* option = nullptr;  // nullptr: looks like an option but is not one
    std::string option_string;
    std::optional<std::string> attached_value;
};

classified_argument as_value(const std::string& text, argument_kind kind = argument_kind::value)
{
    return {text, kind, nullptr, {}, std::nullopt};
}

classified_argument as_option(const std::string& text, const option_spec* option, std::string option_string,
                              std::optional<std::string> attached_value = std::nullopt)
{
    return {text, argument_kind::option, option, std::move(option_string), std::move(attached_value)};
}

/// What an argument before "--" is; throws usage_error for an ambiguous abbreviation.
classified_argument classify(const std::string& text)
{
    if (text.empty() || text[0] != '-')
        return as_value(text);
    if (const option_spec* option = find_option(text))
        return as_option(text, option, text);
    if (text.size() == 1)
        return as_value(text);
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) {
        if (const option_spec* option = find_option(text.substr(0, equals)))
            return as_option(text, option, text.substr(0, equals), text.substr(equals + 1));
    }

    std::vector<classified_argument> matches;
    if (text[1] == '-') {
        const std::string prefix = text.substr(0, equals);
        std::optional<std::string> attached_value;
        if (equals != std::string::npos)
            attached_value = text.substr(equals + 1);
        for (const option_spec& option : option_table) {
            const std::string name = long_string(option);
            if (name.compare(0, prefix.size(), prefix) == 0)
                matches.push_back(as_option(text, &option, name, attached_value));
        }
    } else if (const option_spec* option = find_option(text.substr(0, 2))) {
        // A short option with its value or further short options attached.
        matches.push_back(as_option(text, option, text.substr(0, 2), text.substr(2)));
    }
    if (matches.size() > 1) {
        std::string names;
        for (const classified_argument& match : matches)
            names += (names.empty() ? "" : ", ") + match.option_string;
        throw usage_error("ambiguous option: " + shown(text) + " could match " + names);
    }
    if (matches.size() == 1)
        return matches.front();
    if (looks_like_negative_number(text) || text.find(' ') != std::string::npos)
        return as_value(text);
    return as_option(text, nullptr, text);
}

struct option_occurrence {
    const option_spec* option;
    std::vector<std::string> values;
};

/// The options that the argument at `index` stands for ("-lS" stands for two) with their
/// values, and the index after the last argument used. Throws usage_error.
std::pair<std::vector<option_occurrence>, std::size_t> options_at(
    const std::vector<classified_argument>& classified, std::size_t index)
{
    std::vector<option_occurrence> occurrences;
    const option_spec* option = classified[index].option;
    std::string option_string = classified[index].option_string;
    std::optional<std::string> attached_value = classified[index].attached_value;
    while (attached_value) {
        const std::string value = *attached_value;
        if (takes_values(*option)) {
            occurrences.push_back({option, {value}});
            return {occurrences, index + 1};
        }
        if (option_string[1] == '-' || value.empty())
            throw option_error(*option, "ignored explicit argument " + quoted_argument(value));
        occurrences.push_back({option, {}});
        option_string = {'-', value[0]};
        const option_spec* next = find_option(option_string);
        if (!next)
            throw option_error(*option, "ignored explicit argument " + quoted_argument(value));
        option = next;
        attached_value.reset();
        if (value.size() > 1)
            attached_value = value.substr(1);
    }
    std::vector<std::string> values;
    std::size_t end = index + 1;
    if (takes_values(*option)) {
        for (; end < classified.size() && classified[end].kind == argument_kind::value; ++end)
            values.push_back(classified[end].text);
        if (values.empty())
            throw option_error(*option, "expected at least one argument");
    }
    occurrences.push_back({option, std::move(values)});
    return {occurrences, end};
}

/// Records one occurrence of an option. Throws usage_error when an excluded option was given.
void take(command_line& result, std::vector<const option_spec*>& given, const option_occurrence& occurrence)
{
    const option_spec& option = *occurrence.option;
    if (option.exclusive) {
        for (const option_spec& other : option_table) {
            if (other.exclusive && &other != &option
                && std::find(given.begin(), given.end(), &other) != given.end())
                throw option_error(option, "not allowed with argument " + option_name(other));
        }
        given.push_back(&option);
    }
    if (option.lists) {
        std::vector<std::string> values = occurrence.values;
        // An attached "--" ("-e--") is dropped, which leaves an empty list.
        const auto separator = std::find(values.begin(), values.end(), "--");
        if (separator != values.end())
            values.erase(separator);
        (result.*option.lists).push_back(std::move(values));
    } else {
        result.*option.flag = true;
    }
}

/// " SHARE [SHARE ...]" for an option with values, else nothing.
std::string values_text(const option_spec& option)
{
    if (!takes_values(option))
        return {};
    const std::string metavar(option.metavar);
    return " " + metavar + " [" + metavar + " ...]";
}

/// "-e SHARE [SHARE ...], --enable SHARE [SHARE ...]": the option as the help shows it.
std::string invocation(const option_spec& option)
{
    return short_string(option) + values_text(option) + ", " + long_string(option) + values_text(option);
}

}  // namespace

command_line parse_command_line(const std::vector<std::string>& arguments)
{
    // Every argument is classified before any is acted on, so an ambiguous abbreviation
    // wins over -h and over every other error.
    std::vector<classified_argument> classified;
    bool after_separator = false;
    for (const std::string& text : arguments) {
        if (after_separator) {
            classified.push_back(as_value(text));
        } else if (text == "--") {
            after_separator = true;
            classified.push_back(as_value(text, argument_kind::separator));
        } else {
            classified.push_back(classify(text));
        }
    }

    command_line result;
    std::vector<const option_spec*> given;
    std::vector<std::string> unrecognized;
    for (std::size_t index = 0; index < classified.size();) {
        if (classified[index].kind != argument_kind::option || !classified[index].option) {
            unrecognized.push_back(shown(classified[index].text));
            ++index;
            continue;
        }
        const auto [occurrences, end] = options_at(classified, index);
        for (const option_occurrence& occurrence : occurrences) {
            take(result, given, occurrence);
            // Help is acted on where it stands: later errors and strays go unreported.
            if (result.help)
                return result;
        }
        index = end;
    }
    // Unknown options and stray values are reported together, once every option was taken.
    if (!unrecognized.empty()) {
        std::string message = "unrecognized arguments:";
        for (const std::string& text : unrecognized)
            message += " " + text;
        throw usage_error(message);
    }
    return result;
}

std::string usage_text()
{
    std::vector<std::string> parts;
    for (std::size_t index = 0; index < std::size(option_table); ++index) {
        const option_spec& option = option_table[index];
        if (option.exclusive && index > 0 && option_table[index - 1].exclusive)
            parts.back() += " | " + short_string(option) + values_text(option);
        else
            parts.push_back(short_string(option) + values_text(option));
    }
    for (std::string& part : parts)
        part = "[" + part + "]";

    // A bracketed part is never split; continuation lines align with the first part.
    const std::string prefix = "usage: ";
    const std::string indent(prefix.size() + program_name.size() + 1, ' ');
    std::string text = prefix + std::string(program_name);
    std::size_t line_length = text.size();
    for (const std::string& part : parts) {
        if (line_length + 1 + part.size() > text_width) {
            text += "\n" + indent + part;
            line_length = indent.size() + part.size();
        } else {
            text += " " + part;
            line_length += 1 + part.size();
        }
    }
    return text + "\n";
}

std::string help_text()
{
    std::size_t longest = 0;
    for (const option_spec& option : option_table)
        longest = std::max(longest, invocation(option).size());
    // Help texts share one column after an indent of 2 and a gap of 2; an invocation too
    // long for it gets a line of its own.
    const std::size_t help_position = std::min(longest + 4, max_help_position);
    const std::size_t invocation_width = help_position - 4;

    std::string text = usage_text();
    for (std::string_view group : group_order) {
        text += "\n" + std::string(group) + ":\n";
        for (const option_spec& option : option_table) {
            if (option.group != group)
                continue;
            const std::string name = invocation(option);
            if (name.size() <= invocation_width)
                text += "  " + name + std::string(invocation_width - name.size() + 2, ' ');
            else
                text += "  " + name + "\n" + std::string(help_position, ' ');
            text += std::string(option.help) + "\n";
        }
    }
    return text;
}
