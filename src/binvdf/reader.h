// What the files of the binary cache reader share: the wire bytes of the caches, the layouts
// they come in, and the limits of the stored form.
#pragma once

#include <cstddef>
#include <cstdint>

namespace binvdf::detail {

// The byte before each entry of a key-value record, and the one that ends the record.
enum class type_byte : unsigned char {
    record = 0x00,
    text = 0x01,
    uint32 = 0x02,
    uint64 = 0x07,
    end = 0x08,
};

// Version numbers of the layouts that current Steam clients write.
constexpr std::uint32_t packages_with_token = 0x06565528;
constexpr std::uint32_t apps_with_binary_sha1 = 0x07564428;
constexpr std::uint32_t apps_with_string_table = 0x07564429;

// The IDs that end the entry lists.
constexpr std::uint32_t package_list_end = 0xFFFFFFFF;
constexpr std::uint32_t app_list_end = 0;

constexpr std::size_t sha1_size = 20;

// Which layout a parse reads.
struct layout {
    bool package_token = false;  // an 8-byte token after a package's change number
    bool binary_sha1 = false;    // a 20-byte hash after an app's change number
    bool string_table = false;   // names are indexes into a table at the end of the file
};

constexpr int max_depth = 64;
constexpr std::size_t max_names = std::size_t{1} << 30;  // name indexes share a word with the kind
// The size of a text entry whose length does not fit: its text is measured up to the NUL.
constexpr std::uint32_t measure_text = 0xFFFFFFFF;
// Bytes that may be read past the end of a name in a buffer, so short names load as two words.
constexpr std::size_t name_slack = 16;

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool little_endian = false;
#else
constexpr bool little_endian = true;
#endif

inline std::uint32_t load_u32(const unsigned char* bytes)
{
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

inline std::uint64_t load_u64(const unsigned char* bytes)
{
    return std::uint64_t{load_u32(bytes)} | std::uint64_t{load_u32(bytes + 4)} << 32;
}

}  // namespace binvdf::detail
