// CsvExport: one line per text row of each page's grid, fields quoted as RFC 4180 says.
#include "engine/export/formats/export_filters.h"
#include "engine/export/grid/page_grid.h"
#include "engine/export/staged_file.h"

#include <cmath>

namespace engine {

using namespace export_detail;

namespace {

// A field is quoted only if it holds a quote, a line break character or the delimiter. The empty
// delimiter is ruled out first because find("") succeeds in every text, which would quote all
// fields.
void appendField(std::string& line, const std::string& field, const std::string& delimiter) {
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
        // A quote inside the field is doubled: a"b becomes "a""b".
        if (c == '"')
            line += '"';
        line += c;
    }
    line += '"';
}

} // namespace

namespace {

// Writes each page's rows as the page arrives and keeps only a running count of them.
class CsvPageWriter : public PageWriter {
public:
    CsvPageWriter(const std::string& path, double toleranceX, double toleranceY,
                  std::string delimiter)
        : file_(path), grids_(toleranceX, toleranceY), delimiter_(std::move(delimiter)) {}

    void addPage(const PreparedPage& page) override {
        const TextGrid& grid = grids_.build(page);
        for (const auto& row : grid.rows) {
            // Empty cells at the end of a row carry nothing.
            std::size_t used = row.size();
            // With the cells "a", "", "b", "", "" this stops at 3 and the line is a,,b with a
            // comma as delimiter. Empty cells in between stay, and a wholly empty row still gives
            // a bare line end.
            while (used > 0 && row[used - 1].text.empty())
                --used;
            line_.clear();
            for (std::size_t c = 0; c < used; ++c) {
                if (c > 0)
                    line_ += delimiter_;
                appendField(line_, row[c].text, delimiter_);
            }
            line_ += "\r\n";
            file_.write(line_);
        }
        // Counts empty rows too, since they were written as lines.
        rows_ += grid.rows.size();
    }

    void finish() override { file_.commit(); }
    std::size_t rowsWritten() const override { return rows_; }

private:
    StagedFile file_;
    PageTextGrids grids_;
    std::string delimiter_;
    std::string line_;
    std::size_t rows_ = 0;
};

} // namespace

std::unique_ptr<PageWriter> CsvExport::startPages(const std::string&, const std::string& path) {
    // Dividing by the scale makes the tolerance smaller as the scale grows.
    return std::make_unique<CsvPageWriter>(path, kToleranceMm / positiveOr(ScaleX, 1),
                                           kToleranceMm / positiveOr(ScaleY, 1), Delimiter);
}

void CsvExport::exportReport(const PreparedReport& report, const std::string& path) {
    exportByPages(*this, report, path);
}

} // namespace engine
