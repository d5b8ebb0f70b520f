// Reading a text VDF file without building its document: for a caller that needs only the
// keys of one section of a large file (the licence lists of a family's lenders), or those keys
// with one field of each (the names of a friends list).
#pragma once

#include <cstddef>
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

/// An entry of a section, and the value of one field of it.
struct keyed_field {
    std::string key;
    /// The value of the entry's last `field` when the entry is a section and that is a plain
    /// value, as VdfFile gives entry[field]; else nothing.
    std::optional<std::string> value;
    bool operator==(const keyed_field& other) const { return key == other.key && value == other.value; }
};

/// The entries of `outer` > `inner` in the file's bytes, in file order (equal keys each time
/// they stand), each with its `field`, found as VdfFile finds them; nothing when section_keys
/// gives nothing.
std::optional<std::vector<keyed_field>> section_fields(std::string_view bytes, std::string_view outer,
                                                       std::string_view inner, std::string_view field);

/// section_fields of the file at `path`, read in blocks of `block` bytes into `buffer`, whose
/// memory a caller reading many large files uses again: the file is never wholly in memory.
/// Throws file_error when the file cannot be read, also for a directory, a pipe or a device.
std::optional<std::vector<keyed_field>> file_section_fields(const std::string& path, std::string& buffer,
                                                            std::string_view outer, std::string_view inner,
                                                            std::string_view field,
                                                            std::size_t block = std::size_t{256} << 10);

}  // namespace vdf
