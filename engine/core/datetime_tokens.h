// The pieces of a FORMATDATETIME format ("yyyy-mm-dd hh:nn"): one reader for the formatter and
// for writers that translate the format for another program (the data workbook), so both take
// quotes, am/pm and an "m" after an hour (minutes) alike.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace engine {

struct DateTimeToken {
    enum class Kind { Literal, Year, Month, Day, Hour, Minute, Second, Millisecond, AmPm };
    Kind kind = Kind::Literal;
    std::size_t run = 0;   // the letters in a row ("yyyy": 4; "dddd": the weekday's name)
    std::string_view text; // Literal: the text shown as it stands, quotes taken off
};

// `format` as tokens: text in '...' or "..." (to its end when unclosed) and any character that
// is no field letter are literals; a run of one letter (any case) is one field; "m" or "mm"
// right after an hour is minutes, otherwise a month. The tokens' texts point into `format`.
std::vector<DateTimeToken> readDateTimeFormat(std::string_view format);

} // namespace engine
