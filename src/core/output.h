// Everything the program prints, on standard output and on standard error, goes through here,
// so tests can capture it.
#pragma once

#include <ostream>

/// The stream for the program's reports and messages (standard output unless redirected).
std::ostream& zel_output();
/// Redirects zel_output() to `stream`; nullptr restores standard output.
void set_zel_output(std::ostream* stream);

/// The stream for warnings, notes that are not part of a report, and the error that ends a
/// run (standard error unless redirected).
std::ostream& zel_warning_output();
/// Redirects zel_warning_output() to `stream`; nullptr restores standard error.
void set_zel_warning_output(std::ostream* stream);
