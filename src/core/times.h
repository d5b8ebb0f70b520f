// Times as the listing shows them, and the calendar that local time on Windows is counted with.
#pragma once

#include <ctime>
#include <string>

/// Local time of `seconds` since the Unix epoch as strftime's "%c" in the "C" locale,
/// for example "Tue Nov 14 22:13:20 2023"; empty when the time cannot be converted.
std::string c_locale_time(long long seconds);
/// The calendar fields of `seconds` since the Unix epoch read as UTC (the proleptic Gregorian
/// calendar, any year that fits a std::tm), for systems whose local time covers fewer years;
/// false when the year does not fit.
bool calendar_fields(long long seconds, std::tm& out);
