#include "run/command_line.h"

#include "run/argparse_texts.h"
#include "run/option_table.h"
#include "run/python_characters.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

// Matching follows Python's argparse: exact names before abbreviations, values attached with
// "=" or to a short option, negative numbers taken as values.

namespace {

const option_spec* find_option(std::string_view option_string)
{
    for (const option_spec& option : option_table) {
        if ((option.has_short_name() && option_string == option.short_string()) ||
            option_string == option.long_string())
            return &option;
    }
    return nullptr;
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
        const python::character point = python::character_at(text, position);
        if (point.value == '.' && !point_seen) {
            point_seen = true;
        } else if (!python::is_escaped_byte(point) && python::is_decimal_digit(point.value)) {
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
            const std::string name = option.long_string();
            if (name.compare(0, prefix.size(), prefix) == 0)
                matches.push_back(as_option(text, &option, name, attached_value));
        }
    } else if (const option_spec* option = find_option(text.substr(0, 2))) {
        // A short option with its value or further short options attached.
        matches.push_back(as_option(text, option, text.substr(0, 2), text.substr(2)));
    }
    if (matches.size() > 1) {
        std::vector<std::string> option_strings;
        for (const classified_argument& match : matches)
            option_strings.push_back(match.option_string);
        throw argparse::ambiguous_option(text, option_strings);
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
std::pair<std::vector<option_occurrence>, std::size_t> options_at(const std::vector<classified_argument>& classified,
                                                                  std::size_t index)
{
    std::vector<option_occurrence> occurrences;
    const option_spec* option = classified[index].option;
    std::string option_string = classified[index].option_string;
    std::optional<std::string> attached_value = classified[index].attached_value;
    while (attached_value) {
        const std::string value = *attached_value;
        if (option->takes_values()) {
            occurrences.push_back({option, {value}});
            return {occurrences, index + 1};
        }
        if (option_string[1] == '-' || value.empty())
            throw argparse::ignored_explicit_argument(*option, value);
        occurrences.push_back({option, {}});
        option_string = {'-', value[0]};
        const option_spec* next = find_option(option_string);
        if (!next)
            throw argparse::ignored_explicit_argument(*option, value);
        option = next;
        attached_value.reset();
        if (value.size() > 1)
            attached_value = value.substr(1);
    }
    std::vector<std::string> values;
    std::size_t end = index + 1;
    if (option->takes_values()) {
        for (; end < classified.size() && classified[end].kind == argument_kind::value; ++end)
            values.push_back(classified[end].text);
        if (values.empty())
            throw argparse::expected_values(*option);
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
            if (other.exclusive && &other != &option && std::find(given.begin(), given.end(), &other) != given.end())
                throw argparse::not_allowed_with(option, other);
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
            unrecognized.push_back(classified[index].text);
            ++index;
            continue;
        }
        const auto [occurrences, end] = options_at(classified, index);
        for (const option_occurrence& occurrence : occurrences) {
            take(result, given, occurrence);
            // Help and the version are acted on where they stand: later errors and strays go
            // unreported.
            if (result.help || result.version)
                return result;
        }
        index = end;
    }
    // Unknown options and stray values are reported together, once every option was taken.
    if (!unrecognized.empty())
        throw argparse::unrecognized_arguments(unrecognized);
    return result;
}
