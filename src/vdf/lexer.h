// The words of the text VDF format, for its parser: the rules for blanks, comments,
// conditions, words and escapes.
#pragma once

#include <cstddef>
#include <string_view>

namespace vdf::lexer {

// What a byte is to the format, as a table: every byte of a document is looked at once or twice.
inline constexpr unsigned char blank = 1;
inline constexpr unsigned char ends_word = 2;
struct byte_classes {
    unsigned char of[256] = {};
    constexpr byte_classes()
    {
        for (const char c : {' ', '\t', '\r', '\n', '\v', '\f'})
            of[static_cast<unsigned char>(c)] = blank | ends_word;
        of[static_cast<unsigned char>('"')] = ends_word;
        of[static_cast<unsigned char>('{')] = ends_word;
        of[static_cast<unsigned char>('}')] = ends_word;
    }
};
inline constexpr byte_classes byte_class;

inline bool is(char c, unsigned char what)
{
    return (byte_class.of[static_cast<unsigned char>(c)] & what) != 0;
}

/// Moves `pos` past blanks and // comments, adding the line feeds passed to `lines` when given.
inline void skip_blanks(std::string_view text, std::size_t& pos, std::size_t* lines = nullptr)
{
    while (pos < text.size()) {
        const char c = text[pos];
        if (is(c, blank)) {
            if (c == '\n' && lines)
                ++*lines;
            ++pos;
        } else if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '/') {
            const std::size_t line_end = text.find('\n', pos);
            pos = line_end == std::string_view::npos ? text.size() : line_end;
        } else {
            return;
        }
    }
}

/// Past the platform condition (such as [$WIN32]) that starts at `pos`; npos when it does not
/// close on its line.
inline std::size_t condition_end(std::string_view text, std::size_t pos)
{
    const std::size_t close = text.find_first_of("]\n", pos);
    if (close == std::string_view::npos || text[close] == '\n')
        return std::string_view::npos;
    return close + 1;
}

/// The end of the unquoted word that starts at `pos`.
inline std::size_t word_end(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && !is(text[pos], ends_word))
        ++pos;
    return pos;
}

/// The character that a backslash before `c` stands for; 0 when the backslash stays as it is.
inline char escaped(char c)
{
    return c == '"' ? '"' : c == '\\' ? '\\' : c == 'n' ? '\n' : c == 't' ? '\t' : '\0';
}

inline char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// Keys are equal when they differ at most in the case of ASCII letters.
inline bool same_key(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

}  // namespace vdf::lexer
