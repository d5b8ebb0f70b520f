#include "run/argparse_texts.h"

#include "run/command_line.h"
#include "run/python_characters.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace {

constexpr std::string_view program_name = "zel-select";

// The texts are laid out for a terminal of 80 columns, less argparse's margin of 2.
constexpr std::size_t text_width = 78;
constexpr std::size_t max_help_position = 24;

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
        const python::character point = python::character_at(text, position);
        if (python::is_escaped_byte(point))
            result += "\\u" + hex(point.value, 4);
        else
            result += text.substr(position, point.length);
        position += point.length;
    }
    return result;
}

/// The argument in quotes with escapes, as Python's repr() writes a string.
std::string quoted_argument(std::string_view text)
{
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string result(1, quote);
    for (std::size_t position = 0; position < text.size();) {
        const python::character point = python::character_at(text, position);
        const char32_t value = point.value;
        if (value == static_cast<char32_t>(quote) || value == '\\')
            result += {'\\', static_cast<char>(value)};
        else if (value == '\t')
            result += "\\t";
        else if (value == '\n')
            result += "\\n";
        else if (value == '\r')
            result += "\\r";
        else if (!python::is_unprintable(value))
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

/// "-e/--enable": how messages name an option.
std::string option_name(const option_spec& option)
{
    if (!option.has_short_name())
        return option.long_string();
    return option.short_string() + "/" + option.long_string();
}

usage_error option_error(const option_spec& option, const std::string& message)
{
    return usage_error("argument " + option_name(option) + ": " + message);
}

/// " SHARE [SHARE ...]" for an option with values, else nothing.
std::string values_text(const option_spec& option)
{
    if (!option.takes_values())
        return {};
    const std::string metavar(option.metavar);
    return " " + metavar + " [" + metavar + " ...]";
}

/// "-e SHARE [SHARE ...], --enable SHARE [SHARE ...]": the option as the help shows it.
std::string invocation(const option_spec& option)
{
    if (!option.has_short_name())
        return option.long_string() + values_text(option);
    return option.short_string() + values_text(option) + ", " + option.long_string() + values_text(option);
}

}  // namespace

namespace argparse {

usage_error unrecognized_arguments(const std::vector<std::string>& arguments)
{
    std::string message = "unrecognized arguments:";
    for (const std::string& text : arguments)
        message += " " + shown(text);
    return usage_error(message);
}

usage_error expected_values(const option_spec& option)
{
    return option_error(option, "expected at least one argument");
}

usage_error ignored_explicit_argument(const option_spec& option, std::string_view value)
{
    return option_error(option, "ignored explicit argument " + quoted_argument(value));
}

usage_error not_allowed_with(const option_spec& option, const option_spec& other)
{
    return option_error(option, "not allowed with argument " + option_name(other));
}

usage_error ambiguous_option(std::string_view argument, const std::vector<std::string>& option_strings)
{
    std::string names;
    for (const std::string& option_string : option_strings)
        names += (names.empty() ? "" : ", ") + option_string;
    return usage_error("ambiguous option: " + shown(argument) + " could match " + names);
}

}  // namespace argparse

std::string usage_text()
{
    std::vector<std::string> parts;
    for (std::size_t index = 0; index < std::size(option_table); ++index) {
        const option_spec& option = option_table[index];
        if (option.exclusive && index > 0 && option_table[index - 1].exclusive)
            parts.back() += " | " + option.usage_string() + values_text(option);
        else
            parts.push_back(option.usage_string() + values_text(option));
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

std::string version_text()
{
    return std::string(program_name) + " " + ZEL_VERSION + "\n";
}
