// What the two xlsx writers share: sheet names, and the Excel number formats that show numbers
// and dates as FORMATFLOAT and FORMATDATETIME show them. Internal to engine_export.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace engine::export_detail {

// Excel's rules for sheet names: at most 31 characters (`reserve` of them kept free for a
// suffix such as " (2)"), none of []:*?/\ , no quote or blank at either end; "Report" when
// nothing is left.
std::string sheetName(const std::string& reportName, std::size_t reserve = 0);

// The Excel number format that shows a number as FORMATFLOAT(format, x) does ("General" for an
// empty format), or nullopt when no Excel format shows it the same way. A "%" is shown as it
// stands, as FORMATFLOAT does: it does not scale the number by 100 as Excel's % would.
std::optional<std::string> excelFormatOfFormatFloat(std::string_view format);

// The Excel number format that shows a date as FORMATDATETIME(format, d) does, or nullopt when
// none does (milliseconds, minutes that Excel would read as months).
std::optional<std::string> excelFormatOfFormatDateTime(std::string_view format);

} // namespace engine::export_detail
