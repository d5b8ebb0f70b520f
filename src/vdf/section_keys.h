// Reading a text VDF file without building its document: for a caller that needs only the
// keys of one section of a large file (the licence lists of a family's lenders).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdf {

/// The bytes of the file at `path`, as a document reads them. Throws file_error, also for a
/// directory, a pipe or a device.
std::string file_bytes(const std::string& path);

/// The keys of `outer` > `inner` in the file's bytes, in file order, found as VdfFile finds
/// that section (ASCII letter case ignored, the last of equal keys counts); nothing when the
/// bytes are not a document that VdfFile would read, or either section is missing or a plain value.
std::optional<std::vector<std::string>> section_keys(std::string_view bytes, std::string_view outer,
                                                     std::string_view inner);

}  // namespace vdf
