// Writes large package and app caches shaped like a real Steam client's, for the benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cache_generator {

/// Where one app entry lies in a generated app cache: from its app ID to its end.
struct app_location {
    std::uint32_t id;
    std::uint64_t offset;
    std::uint64_t size;
    std::string name;
};

struct app_cache_file {
    std::string path;
    std::uint64_t bytes = 0;
    std::vector<app_location> targets;  // a few apps spread over the file, for selective reads
};

struct package_cache_file {
    std::string path;
    std::uint64_t bytes = 0;
    std::vector<std::uint32_t> ids;  // in file order, ascending
};

/// Writes a package cache of `count` packages to `path`; `tokens` gives the newer layout. Both
/// layouts hold the same packages, and the apps of both layouts' app caches are the same.
/// Throws std::runtime_error when the file cannot be written.
package_cache_file write_package_cache(const std::string& path, std::size_t count, bool tokens);

/// Writes an app cache of `count` apps to `path` with the given version number (older,
/// record hashes, or record hashes and a string table). Throws std::runtime_error when the
/// file cannot be written.
app_cache_file write_app_cache(const std::string& path, std::size_t count, std::uint32_t version);

/// The licence lists of `lenders` lenders, `each` packages of `ids` apiece, drawn at random
/// (the same on every run) and sorted: lenders share many packages, as a family's do.
std::vector<std::vector<std::uint32_t>> pick_licences(const std::vector<std::uint32_t>& ids, std::size_t lenders,
                                                      std::size_t each);

}  // namespace cache_generator
