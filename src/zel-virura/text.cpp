#include "zel-virura/text.h"

#include "utf8/utf8.h"

#include <cstdio>
#include <ctime>

namespace {

void append_escape(std::string& out, const char* prefix, unsigned char value)
{
    static const char digits[] = "0123456789abcdef";
    out += prefix;
    out += digits[value >> 4];
    out += digits[value & 0x0F];
}

}  // namespace

std::string printable(const std::string& text)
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

std::size_t code_point_count(const std::string& text)
{
    std::size_t count = 0;
    for (unsigned char byte : text)
        if ((byte & 0xC0) != 0x80)
            ++count;
    return count;
}

std::string pad_left(const std::string& text, std::size_t width)
{
    auto length = code_point_count(text);
    return length >= width ? text : std::string(width - length, ' ') + text;
}

std::string pad_right(const std::string& text, std::size_t width)
{
    auto length = code_point_count(text);
    return length >= width ? text : text + std::string(width - length, ' ');
}

std::string c_locale_time(long long seconds)
{
    // Spelled out rather than strftime("%c") so that the user's locale (which a GUI
    // application object installs) never changes the listing.
    static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t time = static_cast<std::time_t>(seconds);
    if (static_cast<long long>(time) != seconds)
        return {};
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &time) != 0)
        return {};
#else
    if (!localtime_r(&time, &local))
        return {};
#endif
    if (local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 || local.tm_mon > 11)
        return {};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s %s %2d %02d:%02d:%02d %lld", weekdays[local.tm_wday],
                  months[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long long>(local.tm_year) + 1900);
    return buffer;
}
