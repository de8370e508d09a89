// CsvExport: one line per text row of each page's grid, fields quoted as RFC 4180 says.
#include "engine/core/export/export_filters.h"
#include "engine/core/export/page_grid.h"
#include "engine/core/export/staged_file.h"

#include <cmath>

namespace engine {

using namespace export_detail;

namespace {

void appendField(std::string& line, const std::string& field, const std::string& delimiter) {
    // An empty delimiter is tested for first because find("") succeeds at 0 in any text, which
    // would quote every field.
    const bool quote = field.find('"') != std::string::npos ||
                       field.find('\n') != std::string::npos ||
                       field.find('\r') != std::string::npos ||
                       (!delimiter.empty() && field.find(delimiter) != std::string::npos);
    if (!quote) {
        line += field;
        return;
    }
    line += '"';
    for (char c : field) {
        // A quote inside a quoted field is doubled: a"b is written as "a""b".
        if (c == '"')
            line += '"';
        line += c;
    }
    line += '"';
}

} // namespace

void CsvExport::exportReport(const PreparedReport& report, const std::string& path) {
    // The tolerance shrinks as the scale grows: ScaleX 2 halves it, so items must lie closer
    // together to count as aligned.
    const double toleranceX = kToleranceMm / positiveOr(ScaleX, 1);
    const double toleranceY = kToleranceMm / positiveOr(ScaleY, 1);
    StagedFile file(path);
    std::string line;
    for (const PreparedPage& page : report.pages) {
        const std::vector<GridItem> items = gridItems(page);
        const TextGrid grid = buildTextGrid(items, toleranceX, toleranceY);
        for (const auto& row : grid.rows) {
            // Empty cells at the end of a row carry nothing.
            std::size_t used = row.size();
            // A row of nothing but empty cells ends with used at 0 and is still written, as a bare
            // line break, so the rows below keep their line. Empty cells before the last filled
            // one keep their delimiters.
            while (used > 0 && row[used - 1].text.empty())
                --used;
            line.clear();
            for (std::size_t c = 0; c < used; ++c) {
                if (c > 0)
                    line += Delimiter;
                appendField(line, row[c].text, Delimiter);
            }
            line += "\r\n";
            file.write(line);
        }
    }
    // Comes after the last row, so an exception while building or writing the grid leaves the file
    // uncommitted.
    file.commit();
}

} // namespace engine
