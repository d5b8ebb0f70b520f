// UTF-8 as every part of the program reads it: strict (no overlong forms, no surrogates,
// nothing above U+10FFFF), so a text that one part accepts no other part refuses.
#pragma once

#include <cstddef>
#include <string_view>

namespace utf8 {

/// One decoded character: its code point and how many bytes it took; length 0 when the bytes
/// at that place are not a well-formed sequence.
struct character {
    char32_t code_point;
    std::size_t length;
};

/// The character that starts at `at` (which must be inside `text`).
character decode(std::string_view text, std::size_t at);

/// The length of the well-formed sequence that starts at `at`, or 0.
inline std::size_t sequence_length(std::string_view text, std::size_t at)
{
    return decode(text, at).length;
}

/// The most bytes one code point takes.
constexpr std::size_t max_sequence_length = 4;

/// How many bytes at the end of `text` (0 to 3) begin a well-formed sequence that the end cuts
/// off: what more bytes may still complete.
std::size_t cut_off_length(std::string_view text);

/// Writes the UTF-8 of `code_point` (at most U+10FFFF, no surrogate) to `out`, which has room
/// for max_sequence_length bytes, and returns the end of what it wrote.
char* encode(char32_t code_point, char* out);

/// The offset of the first byte from `from` on that is not ASCII, or text.size(); eight bytes
/// at a time, because most of what the program reads is ASCII.
std::size_t skip_ascii(std::string_view text, std::size_t from = 0);

/// The offset of the first byte that is not part of well-formed UTF-8, or npos.
std::size_t find_invalid(std::string_view text);

inline bool is_valid(std::string_view text)
{
    return find_invalid(text) == std::string_view::npos;
}

}  // namespace utf8
