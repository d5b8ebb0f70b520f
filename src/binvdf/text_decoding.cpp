#include "text_decoding.h"

#include "utf8/utf8.h"

#include <algorithm>

namespace binvdf::detail {

namespace {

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
    return utf8::is_valid(raw) ? raw.size() : latin1_size(bytes_of(raw), raw.size());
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
