// Arguments as Python reads them, for the parts of the command line that must agree with it:
// UTF-8 where it is valid, and Python 3.11's Unicode 14 classes of characters.
#pragma once

#include <cstddef>
#include <string_view>

namespace python {

struct character {
    char32_t value;
    std::size_t length;
};

/// The character that starts at `position` (inside `text`). A byte that is not part of a
/// valid sequence stands for itself as U+DC00 plus the byte, which is how Python decodes
/// command lines.
character character_at(std::string_view text, std::size_t position);

/// True for a byte that character_at gave as U+DC80..U+DCFF.
bool is_escaped_byte(const character& character);

/// True for an assigned character that repr() escapes: control, format, separator,
/// surrogate, private use; space excepted.
bool is_unprintable(char32_t value);

/// True for a decimal digit of any script, which Python's \d matches.
bool is_decimal_digit(char32_t value);

}  // namespace python
