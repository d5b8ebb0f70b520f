// Text at the Windows API's edge: UTF-8 inside the program, UTF-16 for the system, and the
// system's own words for its error codes (in UTF-8, whatever the user's language).
#pragma once

#include <string>
#include <system_error>

namespace files::windows {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& text);

/// What the system says about the error code `error` (GetLastError's), in UTF-8.
std::string error_text(unsigned long error);

/// The category of GetLastError's codes, whose messages are error_text's.
const std::error_category& error_category();

}  // namespace files::windows
