// What the code shared by both platforms asks of the platform's own file (files_posix.cpp or
// files_windows.cpp); not part of the library's interface.
#pragma once

#include <string>

namespace files::platform {

/// Throws file_error about `file` with `error`, an error number of the platform's own calls
/// (errno, or GetLastError's code on Windows), and `what`.
[[noreturn]] void fail(int error, const std::string& file, const std::string& what);

/// The platform's error number for a chain of links too long to follow.
int link_loop_error();

}  // namespace files::platform
