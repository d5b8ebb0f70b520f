// Opening a text VDF file for reading, for the readers of this folder.
#pragma once

#include <cstdio>
#include <string>

namespace vdf {

/// The file at `path` opened for reading bytes. Throws file_error when it cannot be opened or is
/// a directory, a pipe or a device (a read of those could wait for ever).
std::FILE* open_text_file(const std::string& path);

}  // namespace vdf
