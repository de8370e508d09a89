// What the two xlsx writers share: libxlsxwriter's errors and handles, Excel's units and limits,
// sheet names, and the Excel number formats that show numbers and dates as FORMATFLOAT and
// FORMATDATETIME show them. Internal to engine_export.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <xlsxwriter.h>

namespace engine::export_detail {

// Excel's column width unit is the width of a digit of its default font: 7 pixels at 96 dpi.
inline constexpr double kColumnUnitsPerMm = 96 / 25.4 / 7;
// The most bytes Excel keeps in one cell.
inline constexpr std::size_t kMaxCellBytes = 32767;

// Throws engine::Error (Io) with `what` and libxlsxwriter's reason when `error` is one.
void checkXlsx(lxw_error error, const std::string& what);

// Closes a workbook that its writer gave up on (a failure on the way), for std::unique_ptr.
struct WorkbookCloser {
    void operator()(lxw_workbook* workbook) const {
        if (workbook != nullptr)
            workbook_close(workbook);
    }
};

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
