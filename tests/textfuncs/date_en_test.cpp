// DateToEnText: the documented dates, the one accepted format, the time of day, the dates
// before year 1, and the calendar against std::chrono.
#include "textfuncs/textfuncs.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace {

using namespace std::chrono;
using textfuncs::DateTime;
using textfuncs::DateToEnText;

// Eleven characters that must match exactly; OnlyTheExactFormatIsUnderstood tries the near misses.
constexpr std::string_view kFormat = "mmm.dd,yyyy";

// Counts from 1970-01-01 in local time without any time zone, so dates before 1970 give negative
// values.
DateTime At(year_month_day date, milliseconds timeOfDay = milliseconds{0}) {
    return DateTime{local_days{date}.time_since_epoch() + timeOfDay};
}

TEST(DateToEnText, DocumentedDates) {
    struct Case {
        DateTime date;
        std::string_view expected;
    };
    // Day and year are written without padding or a guessed century: the 5th is "5" and year 99
    // stays "99".
    const Case cases[] = {
        {At(2024y / March / 5), "Mar.5,2024"},
        {At(1999y / December / 25), "Dec.25,1999"},
        {At(2005y / January / 1), "Jan.1,2005"},
        {At(2010y / October / 31, 14h + 30min), "Oct.31,2010"},
        {At(year{99} / March / 5), "Mar.5,99"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DateToEnText(c.date, kFormat), c.expected);
    }
}

TEST(DateToEnText, EveryMonthHasItsName) {
    const std::string_view expected[] = {"Jan.9,2023", "Feb.9,2023", "Mar.9,2023", "Apr.9,2023",
                                         "May.9,2023", "Jun.9,2023", "Jul.9,2023", "Aug.9,2023",
                                         "Sep.9,2023", "Oct.9,2023", "Nov.9,2023", "Dec.9,2023"};
    for (unsigned m = 1; m <= 12; ++m) {
        EXPECT_EQ(DateToEnText(At(2023y / month{m} / 9), kFormat), expected[m - 1]);
        // MonthNames starts at index 0 while chrono's months start at 1, hence m - 1.
        EXPECT_EQ(textfuncs::MonthNames[m - 1], expected[m - 1].substr(0, 3));
    }
}

TEST(DateToEnText, OnlyTheExactFormatIsUnderstood) {
    // Near misses in letter case, outer spaces, separator and order. The last has an explicit
    // length of 12 so that the NUL counts; a plain literal would end before it and match the
    // accepted format.
    const std::string_view formats[] = {"MMM.dd,yyyy",
                                        "MMM.DD,YYYY",
                                        "mmm.dd,yyyy ",
                                        " mmm.dd,yyyy",
                                        "mmm.dd.yyyy",
                                        "yyyy-mm-dd",
                                        "",
                                        std::string_view("mmm.dd,yyyy\0", 12)};
    for (const std::string_view format : formats) {
        EXPECT_EQ(DateToEnText(At(2024y / March / 5), format), "") << format;
    }
}

// The time of day never moves the date, before 1970 as well as after.
TEST(DateToEnText, TimeOfDayIsIgnored) {
    struct Case {
        DateTime date;
        std::string_view expected;
    };
    // Dates before 1970 need rounding down, not toward zero. Dec. 31, 1969 at 1 ms is -86399999
    // ms: truncated division by a day gives day 0, which is Jan. 1, 1970, while rounding down
    // gives day -1, the right date.
    const Case cases[] = {
        {At(1969y / December / 31, 23h + 59min + 59s + 999ms), "Dec.31,1969"},
        {At(1969y / December / 31, 1ms), "Dec.31,1969"},
        {At(1970y / January / 1, 12h), "Jan.1,1970"},
        {At(1899y / December / 30, 6h), "Dec.30,1899"},
        {At(2000y / February / 29, 23h + 59min), "Feb.29,2000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DateToEnText(c.date, kFormat), c.expected);
    }
}

TEST(DateToEnText, YearsFromOneOnward) {
    struct Case {
        DateTime date;
        std::string_view expected;
    };
    // The last millisecond of year 0 gives empty text and the first moment of year 1 gives a date.
    // 32767 is the largest year that std::chrono::year can hold.
    const Case cases[] = {
        {At(year{1} / January / 1), "Jan.1,1"},
        {At(year{1} / January / 1, 23h), "Jan.1,1"},
        {At(year{0} / December / 31, 23h + 59min + 59s + 999ms), ""},
        {At(year{0} / February / 29), ""},
        {At(year{-44} / March / 15), ""},
        {At(9999y / December / 31), "Dec.31,9999"},
        {At(year{32767} / December / 31), "Dec.31,32767"},
        {DateTime::min(), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DateToEnText(c.date, kFormat), c.expected);
    }
    // The latest representable moment still has a date, far beyond std::chrono::year's range.
    const std::string latest = DateToEnText(DateTime::max(), kFormat);
    EXPECT_FALSE(latest.empty());
    // That year cannot be built with std::chrono for comparison, so only the characters are
    // checked. A minus sign from an overflowed year or day would fail here.
    EXPECT_EQ(latest.find_first_not_of("JanFebMrApyulgSOctNovDe.,0123456789"), std::string::npos);
}

// Every third day from year 1 to 2400 against the standard library's calendar (every day of
// the month and every month is met).
TEST(DateToEnText, AgreesWithStdChronoCalendar) {
    const local_days first{year{1} / January / 1};
    const local_days last{year{2400} / December / 31};
    // The span is six full 400-year cycles of the leap-year rule, about 292000 dates at this step.
    // A wrong leap day shows even if the step skips it, because the dates after it shift.
    for (local_days day = first; day <= last; day += days{3}) {
        const year_month_day ymd{day};
        const std::string expected = std::string(textfuncs::MonthNames[unsigned(ymd.month()) - 1]) +
                                     "." + std::to_string(unsigned(ymd.day())) + "," +
                                     std::to_string(int(ymd.year()));
        // ASSERT stops at the first wrong date; a calendar fault could otherwise print a failure
        // for each later one.
        ASSERT_EQ(DateToEnText(DateTime{day.time_since_epoch()}, kFormat), expected);
    }
}

} // namespace
