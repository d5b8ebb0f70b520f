#include "zel-virura/text.h"

#include <cstdio>
#include <ctime>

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
