// Reading a text VDF file, for the readers of this folder.
#pragma once

#include "errors.h"

#include <string>
#include <system_error>

namespace vdf {

/// The file_error that says why the file at `path` could not be read, from the failure of the
/// file layer's reader.
file_error read_failure(const std::string& path, const file_error& failure);

}  // namespace vdf
