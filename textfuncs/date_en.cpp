// DateToEnText: a date as English text, "Mar.5,2024".
#include "textfuncs/textfuncs.h"

#include <charconv>
#include <cstdint>

namespace textfuncs {

namespace {

constexpr std::string_view kOnlyFormat = "mmm.dd,yyyy";

struct CivilDate {
    int64_t year;
    unsigned month; // 1 to 12
    unsigned day;   // 1 to 31
};

// The proleptic Gregorian date of a day count from 1970-01-01. Works on 64-bit years, so every
// day that DateTime can hold has a date (std::chrono::year stops at 32767).
CivilDate CivilFromDays(int64_t daysSinceEpoch) {
    // Count from 0000-03-01 so that the leap day ends each 400-year era's year.
    const int64_t days = daysSinceEpoch + 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097; // [0, 146096]
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365; // [0, 399]
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153; // [0, 11], March first
    const auto day = static_cast<unsigned>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const auto month =
        static_cast<unsigned>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

void AppendNumber(std::string& out, int64_t n) {
    char buffer[24];
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), n);
    out.append(buffer, result.ptr);
}

} // namespace

std::string DateToEnText(DateTime date, std::string_view format) {
    if (format != kOnlyFormat) {
        return {};
    }
    // floor, not truncation: a time of day before 1970 still belongs to its own day.
    const auto days = std::chrono::floor<std::chrono::days>(date).time_since_epoch().count();
    const CivilDate civil = CivilFromDays(days);
    if (civil.year < 1) {
        return {};
    }
    std::string out;
    out.reserve(16);
    out.append(MonthNames[civil.month - 1]);
    out.append(".");
    AppendNumber(out, civil.day);
    out.append(",");
    AppendNumber(out, civil.year);
    return out;
}

} // namespace textfuncs
