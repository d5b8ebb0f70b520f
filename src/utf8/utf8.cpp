#include "utf8/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace utf8 {

character decode(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t offset) { return static_cast<unsigned char>(text[at + offset]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {lead, 1};
    // The second byte's range rules out overlong forms (E0, F0), surrogates (ED) and code
    // points past U+10FFFF (F4); C0, C1 and F5-FF never start a sequence.
    std::size_t length = 0;
    char32_t value = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {0, 0};
    }
    if (text.size() - at < length || byte(1) < low || byte(1) > high)
        return {0, 0};
    for (std::size_t offset = 1; offset < length; ++offset) {
        if ((byte(offset) & 0xC0u) != 0x80)
            return {0, 0};
        value = (value << 6) | (byte(offset) & 0x3Fu);
    }
    return {value, length};
}

std::size_t cut_off_length(std::string_view text)
{
    for (std::size_t count = 1; count < max_sequence_length && count <= text.size(); ++count) {
        const std::size_t at = text.size() - count;
        if ((static_cast<unsigned char>(text[at]) & 0xC0u) == 0x80)
            continue;
        // Cut off when continuation bytes would complete it. Every lead takes 80 or BF as its
        // second byte (E0 A0-BF, ED 80-9F, F0 90-BF, F4 80-8F, the others 80-BF), and any
        // continuation byte after that.
        for (const char filler : {'\x80', '\xBF'}) {
            char completed[max_sequence_length];
            std::fill(std::begin(completed), std::end(completed), filler);
            text.copy(completed, count, at);
            if (decode(std::string_view(completed, max_sequence_length), 0).length > count)
                return count;
        }
        return 0;
    }
    return 0;
}

std::size_t skip_ascii(std::string_view text, std::size_t from)
{
    std::size_t at = from;
    while (text.size() - at >= 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        if ((word & 0x8080808080808080u) != 0)
            break;
        at += 8;
    }
    while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80)
        ++at;
    return at;
}

char* encode(char32_t code_point, char* out)
{
    if (code_point < 0x80) {
        *out++ = static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        *out++ = static_cast<char>(0xC0 | code_point >> 6);
        *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        *out++ = static_cast<char>(0xE0 | code_point >> 12);
        *out++ = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
        *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | code_point >> 18);
        *out++ = static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
        *out++ = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
        *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return out;
}

std::size_t find_invalid(std::string_view text)
{
    std::size_t at = skip_ascii(text);
    while (at < text.size()) {
        const std::size_t length = sequence_length(text, at);
        if (length == 0)
            return at;
        at = skip_ascii(text, at + length);
    }
    return std::string_view::npos;
}

}  // namespace utf8
