/*
 * Turns arbitrary bytes into printable ASCII in one pass, NULs and bytes above 0x7E included.
 */
#include "binvdf/binvdf.h"

namespace binvdf {

std::string byte_literal(std::string_view bytes)
{
    const bool single = bytes.find('\'') != std::string_view::npos;
    const bool twin = bytes.find('"') != std::string_view::npos;
    const char quote = single && !twin ? '"' : '\'';
    std::string text = "b";
    text += quote;
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xE9 would be negative and break the shift and the
        // index below.
        const auto byte = static_cast<unsigned char>(c);
        // Only the chosen quote is escaped: a'b"c gives b'a\'b"c'.
        if (c == '\\' || c == quote) {
            text += '\\';
            text += c;
        } else if (c == '\t') {
            text += "\\t";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += c;
        } else {
            text += "\\x";
            // Two digits even for small values: 7 gives \x07.
            text += "0123456789abcdef"[byte >> 4];
            text += "0123456789abcdef"[byte & 0xF];
        }
    }
    text += quote;
    return text;
}

}  // namespace binvdf
