// Placing the texts of a prepared page on grids, for the export formats that have no free
// positioning (plain text, CSV, tables, spreadsheets). Internal to engine_export.
#pragma once

#include "engine/core/markup.h"
#include "engine/core/prepared.h"
#include "engine/core/utf8.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine::export_detail {

// --- Text helpers

// Valid UTF-8 (bad bytes become U+FFFD), line ends as "\n", control characters other than tab
// and line feed dropped: safe for XML, HTML, RTF and spreadsheets.
std::string cleanText(std::string_view text);
void cleanTextInto(std::string_view text, std::string& out);  // the same, into `out`
std::u32string toUtf32(std::string_view utf8);                // expects clean text
void toUtf32Into(std::string_view utf8, std::u32string& out); // the same, into `out`
std::string toUtf8(std::u32string_view text);
// Columns a character takes on a terminal or printer: 2 for East Asian wide characters.
int wideBlockWidth(char32_t code); // for codes from U+1100 on
inline int displayWidth(char32_t code) {
    // Latin, Greek, Cyrillic and the rest below the first wide block: the common case, inline.
    return code < 0x1100 ? 1 : wideBlockWidth(code);
}
int displayWidth(std::u32string_view text);
// Breaks a text into lines no wider than `width` columns: at "\n" always, and when `wrap` at
// blanks (or between wide characters); a word longer than the width is cut.
std::vector<std::u32string> wrapLines(std::u32string_view text, int width, bool wrap);
// The same lines into out[0, count), reusing the strings there; returns count.
std::size_t wrapLinesInto(std::u32string_view text, int width, bool wrap,
                          std::vector<std::u32string>& out);
std::string formatCssNumber(double value); // at most 3 decimals, no trailing zeros
// `value` when it is a positive finite number (a scale setting), else `fallback`.
double positiveOr(double value, double fallback);

// --- Text items of a page

// Texts whose edges lie closer than this share a row or column of a grid.
constexpr double kToleranceMm = 1.0;

// A text the page shows, with the box and look it has there.
struct GridItem {
    std::size_t objectIndex = 0;
    Rect rect;        // mm
    std::string text; // clean UTF-8
    TextStyle style;
    Frame frame;
    Fill fill;
};

// The texts of text objects, rounded rectangles, rich texts (plain) and cross-tabs (one item
// per cell, laid out as a grid inside the object's box), in page order. Objects without text are
// left out unless `keepEmptyBoxes` and they have a frame or fill.
std::vector<GridItem> gridItems(const PreparedPage& page, bool keepEmptyBoxes = false);

// gridItems for a writer of many pages: the items of one page kept for the next, so that their
// strings keep their memory.
class PageGridItems {
public:
    // Valid until the next call.
    std::span<const GridItem> collect(const PreparedPage& page, bool keepEmptyBoxes = false);

private:
    std::vector<GridItem> items_; // the page's items first, then ones kept for their memory
};

// Positions closer than `tolerance` fall into one cluster; returns the clusters' first values
// in ascending order.
std::vector<double> clusterValues(std::vector<double> values, double tolerance);
// The same into `clusters`; sorts `values`.
void clusterValuesInto(std::vector<double>& values, double tolerance,
                       std::vector<double>& clusters);
// Index of the cluster a value belongs to: the last cluster start not above the value (each
// cluster starts at its smallest member).
std::size_t clusterIndex(const std::vector<double>& clusters, double value);

// --- Rows by y, columns by x

struct TextCell {
    std::string text;               // several items in one cell are joined by a blank
    const GridItem* item = nullptr; // the first item, for its style
};

// rows[r][c]; every row has as many cells as the page has columns.
struct TextGrid {
    std::vector<double> rowTops;
    std::vector<double> columnLefts;
    std::vector<std::vector<TextCell>> rows;
};

// Rows are clusters of the items' tops, columns clusters of their left edges.
TextGrid buildTextGrid(const std::vector<GridItem>& items, double toleranceX, double toleranceY);

// buildTextGrid(gridItems(page), ...) for a writer of many pages: the same grid, with the items,
// rows and cells of one page kept for the next so that a page costs few allocations.
class PageTextGrids {
public:
    PageTextGrids(double toleranceX, double toleranceY);
    // Valid until the next call.
    const TextGrid& build(const PreparedPage& page);

private:
    double toleranceX_, toleranceY_;
    PageGridItems items_;
    TextGrid grid_;
    std::vector<const GridItem*> ordered_;
    std::vector<double> tops_, lefts_;
};

// --- Tables with spanning cells

struct LayoutCell {
    const GridItem* item = nullptr;
    std::string text; // the item's text, plus texts of items that found no cell of their own
    int row = 0;
    int column = 0;
    int rowSpan = 1;
    int columnSpan = 1;
};

// Columns between the distinct left and right edges of the items, rows between their distinct
// top and bottom edges; each item spans the columns and rows its box covers.
struct LayoutTable {
    std::vector<double> columnEdges; // mm, ascending; columns = edges - 1
    std::vector<double> rowEdges;
    std::vector<LayoutCell> cells; // ordered by row, then column
    int columnCount() const { return columnEdges.empty() ? 0 : int(columnEdges.size()) - 1; }
    int rowCount() const { return rowEdges.empty() ? 0 : int(rowEdges.size()) - 1; }
};

// The column edges of several pages together (spreadsheets share columns across pages).
std::vector<double> columnEdgesOf(const std::vector<GridItem>& items, double tolerance);
// Items with text take their cells first; an item whose cells are taken goes into the cell at
// its top-left corner when free, else its text joins the cell there. `columnEdges` may give
// shared edges (they must include the items' edges).
LayoutTable buildLayoutTable(const std::vector<GridItem>& items, double tolerance,
                             const std::vector<double>* columnEdges = nullptr);

} // namespace engine::export_detail
