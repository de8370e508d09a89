// Text converters behind the report functions MoneyToCn, MoneyToEn, NumberToEn and DateToEn.
//
// Every function here is pure: it reads only its arguments and constant tables, keeps no state,
// never throws and never looks at the locale or the floating-point environment, so it may be
// called from any thread. Results are UTF-8; the English and date texts are plain ASCII.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace textfuncs {

// An amount in Chinese capital figures, from 万 (ten thousands of 亿) down to 分 (fen),
// rounded to whole fen: "壹仟贰佰叁拾肆元伍角陆分", "负伍元整", "零元整".
//
// Rounding follows the old fixed-point output exactly: the amount times 100 is formed in
// extended precision, rounded to 18 significant decimal digits (ties to even), and that decimal
// is then rounded to whole fen with halves going up. So 0.125 gives "壹角叁分" while 0.285,
// held just below in binary, gives "贰角捌分".
//
// Outside the usual steps:
// - not a number, an infinity, a magnitude of 10^13 or more, and any amount whose fen have
//   more than fifteen digits (9999999999999.996 rounds up to sixteen) give the empty text;
// - an amount that rounds to zero fen gives "零元整" even when it is negative (-0.001), never a
//   bare sign;
// - the 零 that a zero 万 group leaves behind 亿 is written once: 100000001 gives
//   "壹亿零壹元整" and 100000100 gives "壹亿零壹佰元整".
std::string MoneyToCnText(double amount);

// A number in English words, the whole part first, then a two-digit fraction as cents:
// "Twelve And Cents Thirty-Four", " Cents Fifty" (below one, the text begins with a space).
// The words are joined with the exact connecting texts of EnglishWords, so a whole hundred or
// thousand leaves its trailing space ("One Hundred ").
//
// Accepted inputs run from above zero up to 4294967295.99, compared in extended precision: the
// double nearest to that bound passes, the next double above it gives the empty text, and so do
// zero, negatives and not-a-number. The fraction is counted in cents rounded to nearest with ties
// to even (0.125 gives twelve cents).
//
// Cents that round to 0 or to 100 carry as a person writes them: 5.001 gives "Five", 5.999 gives
// "Six", 0.999 gives "One" and 0.004 gives the empty text. The carry can never leave the 32-bit
// range: the largest accepted whole part, 4294967295, has at most 98.99997 cents below the bound.
std::string NumberToEnText(double value);

// As NumberToEnText, but a number without cents is closed by " Only": "One Only",
// "One Hundred  Only" (two spaces). The same carry applies: 5.999 gives "Six Only", 0.999 gives
// "One Only", and 0.004 gives the empty text, as zero does.
std::string MoneyToEnText(double amount);

// An unsigned 32-bit number in English words; 0 gives the empty text. withAnd puts "And" between
// a hundred and a non-zero remainder below it ("One Hundred And One"); the count in front of
// " Thousand ", " Million " and " Billion, " is always worded without it. Words are joined by the
// connecting texts " Hundred ", " Hundred And ", " Thousand ", " Million ", " Billion, " and "-"
// alone, so an empty remainder leaves the connector's trailing space ("Two Hundred  Thousand ").
std::string EnglishWords(uint32_t n, bool withAnd);

// A date and time of day without a time zone; the report engine declares the same type.
using DateTime = std::chrono::local_time<std::chrono::milliseconds>;

// Month abbreviations: MonthNames[month - 1] for month 1 (January) to 12 (December).
inline constexpr std::array<std::string_view, 12> MonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The date as "Mar.5,2024" (month name, day and year in the proleptic Gregorian calendar, without
// leading zeros; the time of day is ignored) when format is exactly "mmm.dd,yyyy"; any other
// format gives the empty text. Dates before 1 January of year 1 give the empty text as well.
std::string DateToEnText(DateTime date, std::string_view format);

} // namespace textfuncs
