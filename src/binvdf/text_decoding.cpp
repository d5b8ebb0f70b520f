#include "text_decoding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace binvdf::detail {

namespace {

// How long a sequence that starts with `lead` is, and the range its second byte must lie in;
// length 0 for a byte that cannot start one.
struct sequence_rule {
    std::size_t length;
    unsigned char second_low;
    unsigned char second_high;
};

sequence_rule rule_for(unsigned char lead)
{
    if (lead < 0xC2 || lead > 0xF4)
        return {0, 0, 0};
    // Narrower ranges keep out overlong forms (E0, F0), surrogates (ED) and all above U+10FFFF (F4).
    switch (lead) {
    case 0xE0:
        return {3, 0xA0, 0xBF};
    case 0xED:
        return {3, 0x80, 0x9F};
    case 0xF0:
        return {4, 0x90, 0xBF};
    case 0xF4:
        return {4, 0x80, 0x8F};
    default:
        return {lead < 0xE0 ? 2u : lead < 0xF0 ? 3u : 4u, 0x80, 0xBF};
    }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const unsigned char* bytes, std::size_t size)
{
    std::size_t i = 0;
    while (i < size) {
        if (size - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            if ((word & 0x8080808080808080u) == 0) {
                i += 8;
                continue;
            }
        }
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        const sequence_rule rule = rule_for(bytes[i]);
        if (rule.length == 0 || size - i < rule.length)
            return false;
        if (bytes[i + 1] < rule.second_low || bytes[i + 1] > rule.second_high)
            return false;
        for (std::size_t k = 2; k < rule.length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += rule.length;
    }
    return true;
}

std::size_t latin1_size(const unsigned char* bytes, std::size_t size)
{
    std::size_t high = 0;
    for (std::size_t i = 0; i < size; ++i)
        high += bytes[i] >> 7;
    return size + high;
}

// Writes each byte as the Latin-1 character of the same number, in UTF-8.
void latin1_to_utf8(const unsigned char* bytes, std::size_t size, char* out)
{
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char byte = bytes[i];
        if (byte < 0x80) {
            *out++ = static_cast<char>(byte);
        } else {
            *out++ = static_cast<char>(0xC0 | byte >> 6);
            *out++ = static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
}

const unsigned char* bytes_of(std::string_view raw)
{
    return reinterpret_cast<const unsigned char*>(raw.data());
}

}  // namespace

std::size_t decoded_size(std::string_view raw)
{
    // Text that is not valid UTF-8 holds a byte above 0x7F, which Latin-1 makes two bytes long.
    return valid_utf8(bytes_of(raw), raw.size()) ? raw.size() : latin1_size(bytes_of(raw), raw.size());
}

void decode_into(std::string_view raw, std::size_t size, char* out)
{
    if (size == raw.size())
        std::copy(raw.begin(), raw.end(), out);
    else
        latin1_to_utf8(bytes_of(raw), raw.size(), out);
}

std::string decode_text(std::string_view raw)
{
    std::string text(decoded_size(raw), '\0');
    decode_into(raw, text.size(), text.data());
    return text;
}

}  // namespace binvdf::detail
