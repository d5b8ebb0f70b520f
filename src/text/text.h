// Text as a terminal shows it: the columns it takes, the characters a terminal would act on
// made visible, padding to a width.
#pragma once

#include <string>
#include <string_view>

/// The number of columns a terminal gives UTF-8 text, counted as wcwidth counts them: two for
/// each East Asian Wide or Fullwidth character and each emoji with emoji presentation; none for
/// combining marks, variation selectors, Hangul vowel and final consonant jamo, format
/// characters (the zero-width joiner too) and control characters; one for everything else and
/// for each byte that is not valid UTF-8. Characters are counted one by one, so an emoji
/// sequence counts every emoji in it (woman + ZWJ + laptop is 4), as those terminals show it.
std::size_t display_width(std::string_view utf8_text);
/// `text` safe to print on a terminal: each C0 control character and DEL as `\x1b`, each C1
/// control character as `\u009b`, each byte that is not part of valid UTF-8 as `\xff`
/// (lower-case hex); all else, backslashes included, unchanged. Throws nothing but bad_alloc.
std::string printable(std::string_view text);
/// `text` padded with blanks on the left to at least `width` columns (see display_width).
std::string pad_left(const std::string& text, std::size_t width);
/// `text` padded with blanks on the right to at least `width` columns (see display_width).
std::string pad_right(const std::string& text, std::size_t width);
