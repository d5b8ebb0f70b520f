// Builders for the bytes of Steam's binary caches, so tests state their inputs as structure.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace binvdf_bytes {

inline std::string u32le(std::uint32_t number)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>(number >> (8 * i) & 0xFF);
    return bytes;
}

inline std::string u64le(std::uint64_t number)
{
    return u32le(static_cast<std::uint32_t>(number)) + u32le(static_cast<std::uint32_t>(number >> 32));
}

/// A text with its ending NUL.
inline std::string cstr(std::string_view text)
{
    return std::string(text) + '\0';
}

inline const std::string end_of_record(1, '\x08');

/// Entries of a key-value record, names written inline.
inline std::string section(std::string_view name, const std::string& entries)
{
    return std::string(1, '\x00') + cstr(name) + entries + end_of_record;
}
inline std::string text(std::string_view name, std::string_view value)
{
    return "\x01" + cstr(name) + cstr(value);
}
inline std::string int32(std::string_view name, std::uint32_t value)
{
    return "\x02" + cstr(name) + u32le(value);
}
inline std::string int64(std::string_view name, std::uint64_t value)
{
    return "\x07" + cstr(name) + u64le(value);
}

/// Entries of a key-value record whose names are indexes into a string table.
inline std::string section_at(std::uint32_t name, const std::string& entries)
{
    return std::string(1, '\x00') + u32le(name) + entries + end_of_record;
}
inline std::string text_at(std::uint32_t name, std::string_view value)
{
    return "\x01" + u32le(name) + cstr(value);
}
inline std::string int32_at(std::uint32_t name, std::uint32_t value)
{
    return "\x02" + u32le(name) + u32le(value);
}

inline std::string sha1_bytes(char fill = '\x11')
{
    return std::string(20, fill);
}

constexpr std::uint32_t packages_v39 = 0x06565527;
constexpr std::uint32_t packages_v40 = 0x06565528;
constexpr std::uint32_t apps_v27 = 0x07564427;
constexpr std::uint32_t apps_v28 = 0x07564428;
constexpr std::uint32_t apps_v29 = 0x07564429;

/// One package entry; `record` is the key-value record with its end byte. With a token, the
/// entry has the newer layout.
inline std::string package_entry(std::uint32_t id, const std::string& record, std::uint32_t change = 0x10,
                                 const std::string* token = nullptr)
{
    return u32le(id) + sha1_bytes() + u32le(change) + (token ? *token : std::string()) + record;
}

inline std::string package_cache(const std::string& entries, std::uint32_t version = packages_v39)
{
    return u32le(version) + u32le(1) + entries + u32le(0xFFFFFFFF);
}

/// The fixed fields of an app entry.
struct app_fields {
    std::uint32_t unknown1 = 2;
    std::uint32_t last_updated = 0x5F5E1000;
    std::uint64_t access_token = 0;
    std::string sha1 = sha1_bytes();
    std::uint32_t change = 0x10;
    std::string binary_sha1 = sha1_bytes('\x22');  // written only in the newer layouts
};

/// One app entry; its size counts the fixed fields and `record`, plus `size_error`. With
/// `hashed` it has the newer layout's hash of the record.
inline std::string app_entry(std::uint32_t id, const std::string& record, const app_fields& fields = {},
                             bool hashed = false, int size_error = 0)
{
    std::string body = u32le(fields.unknown1) + u32le(fields.last_updated) + u64le(fields.access_token) + fields.sha1 +
                       u32le(fields.change);
    if (hashed)
        body += fields.binary_sha1;
    body += record;
    return u32le(id) + u32le(static_cast<std::uint32_t>(static_cast<int>(body.size()) + size_error)) + body;
}

inline std::string app_cache(const std::string& entries, std::uint32_t version = apps_v27)
{
    return u32le(version) + u32le(1) + entries + u32le(0);
}

/// An app cache with a string table after the entries; `terminator` adds app ID 0 before it.
inline std::string app_cache_with_table(const std::string& entries, const std::vector<std::string>& names,
                                        bool terminator = true)
{
    const std::string list = entries + (terminator ? u32le(0) : std::string());
    std::string table = u32le(static_cast<std::uint32_t>(names.size()));
    for (const std::string& name : names)
        table += cstr(name);
    return u32le(apps_v29) + u32le(1) + u64le(16 + list.size()) + list + table;
}

/// A cache file in the temporary directory, removed when it goes out of scope.
class cache_file {
public:
    explicit cache_file(const std::string& bytes)
    {
        static std::atomic<unsigned> counter{0};
        const std::string name =
            "binvdf-test-" + std::to_string(std::random_device{}()) + "-" + std::to_string(counter++);
        path_ = (std::filesystem::temp_directory_path() / name).string();
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~cache_file() { std::filesystem::remove(path_); }
    cache_file(const cache_file&) = delete;
    cache_file& operator=(const cache_file&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace binvdf_bytes
