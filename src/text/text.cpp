#include "text/text.h"

#include "text/display_width_table.h"
#include "utf8/utf8.h"

namespace {

void append_escape(std::string& out, const char* prefix, unsigned char value)
{
    static const char digits[] = "0123456789abcdef";
    out += prefix;
    out += digits[value >> 4];
    out += digits[value & 0x0F];
}

std::size_t columns_of(char32_t code_point)
{
    using namespace display_width_table;
    if (in_ranges(zero_width, zero_width_count, code_point))
        return 0;
    return in_ranges(double_width, double_width_count, code_point) ? 2 : 1;
}

}  // namespace

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            append_escape(out, "\\x", byte);
            ++i;
        } else if (byte < 0x80) {
            out += text[i++];
        } else if (const std::size_t length = utf8::sequence_length(text, i); length == 0) {
            // A lone byte 0x80-0x9F is a C1 control to a terminal that reads Latin-1.
            append_escape(out, "\\x", byte);
            ++i;
        } else if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            append_escape(out, "\\u00", static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

std::size_t display_width(std::string_view utf8_text)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < utf8_text.size();) {
        const auto byte = static_cast<unsigned char>(utf8_text[i]);
        if (byte < 0x80) {
            width += byte >= 0x20 && byte != 0x7F ? 1 : 0;
            ++i;
        } else if (const auto character = utf8::decode(utf8_text, i); character.length == 0) {
            // A terminal shows a stray byte as one replacement character.
            ++width;
            ++i;
        } else {
            width += columns_of(character.code_point);
            i += character.length;
        }
    }
    return width;
}

std::string pad_left(const std::string& text, std::size_t width)
{
    const auto columns = display_width(text);
    return columns >= width ? text : std::string(width - columns, ' ') + text;
}

std::string pad_right(const std::string& text, std::size_t width)
{
    const auto columns = display_width(text);
    return columns >= width ? text : text + std::string(width - columns, ' ');
}
