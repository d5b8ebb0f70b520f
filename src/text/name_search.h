// Game names as a search by name compares them: a name matches a value when the name's search
// form contains the value's.
#pragma once

#include <string>
#include <string_view>

/// `utf8_text` case-folded (full Unicode case folding: "Straße" as "strasse"), each run of
/// characters that are not letters, digits or marks (a byte that is not part of well-formed
/// UTF-8 too) as one blank, none at either end. Throws nothing but bad_alloc.
std::string search_form(std::string_view utf8_text);
/// The same into `out`, whose old content it replaces and whose memory it reuses, for many names.
void search_form(std::string_view utf8_text, std::string& out);

/// `utf8_text` with only its letter case folded, as search_form folds it ("STRASSE" and
/// "Straße" both as "strasse"); every other character, and each byte that is not part of
/// well-formed UTF-8, kept as it is. Throws nothing but bad_alloc.
std::string case_folded(std::string_view utf8_text);
