// TextExport (texts at their character cells) and TextAdvExport (the page's table layout on a
// character grid, with frames as lines).
#include "engine/core/error.h"
#include "engine/export/formats/export_filters.h"
#include "engine/export/grid/page_grid.h"
#include "engine/export/staged_file.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace engine {

using namespace export_detail;

namespace {

// Writes report pages as plain text by rounding millimetre positions to character cells, in two
// ways that share one growing canvas. The first sorts a page's texts by position and places them
// one after another, so a text's final column can depend on those placed before it. The second
// builds a table from the page, sizes its columns and rows in characters, and then draws texts and
// frame lines into it. The canvas keeps text and line directions apart and merges them only when
// rows are turned into UTF-8. Both ways write through a staged file that is committed after the
// last page.
constexpr double kCharWidthMm = 2.54;      // 10 characters per inch
constexpr double kLineHeightMm = 25.4 / 6; // 6 lines per inch
constexpr char32_t kWideFiller = 0;        // second column of a wide character

// Rounds to the nearest cell, halves away from zero: 5 mm on a 25.4/6 mm line is 1.18 and gives 1,
// while 2 mm is 0.47 and gives 0. Callers that need at least one cell apply std::max(1, ...)
// themselves.
int toCells(double mm, double scale, double cellMm) {
    return static_cast<int>(std::lround(mm * scale / cellMm));
}

// Directions in which a line leaves the middle of a cell. They are separate bits so that the lines
// of several frames can be combined in one cell: kDown | kRight is a top left corner, and adding
// kLeft turns it into a tee.
enum LineBits : unsigned char { kUp = 1, kDown = 2, kLeft = 4, kRight = 8 };

// A page of characters that grows as it is written. reset() empties it for the next page and
// keeps the rows' memory, so that a writer of many pages allocates little per page.
class CharCanvas {
public:
    void reset() {
        // Rows from used_ on are empty already, so only the used ones need clearing.
        for (std::size_t r = 0; r < used_; ++r)
            rows_[r].clear();
        // masks_ may be longer or shorter than used_, because only addLineBits resizes it, so it
        // is cleared over its own length.
        for (auto& masks : masks_)
            masks.clear();
        used_ = 0;
    }

    // `textWidth` is displayWidth(text), which the callers know already.
    void put(int row, int column, std::u32string_view text, int textWidth) {
        // A start above or left of the page drops the whole text; it is not clipped to the part
        // that would be visible.
        if (row < 0 || column < 0)
            return;
        std::u32string& line = rowAt(row);
        // Must come before the loop, because clearCell and the writes below index the line without
        // growing it.
        ensureWidth(line, column + textWidth);
        for (char32_t c : text) {
            const int width = displayWidth(c);
            // Both cells of a wide character are cleared first. Otherwise, writing over one half
            // of an older wide character would leave a lone filler, or a wide character whose
            // second column now holds something else.
            clearCell(line, column);
            if (width == 2)
                clearCell(line, column + 1);
            line[static_cast<std::size_t>(column)] = c;
            if (width == 2)
                line[static_cast<std::size_t>(column) + 1] = kWideFiller;
            column += width;
        }
    }

    // Cells beyond the end of a row, and rows not yet used, count as blank. The filler of a wide
    // character is not a space, so its second column counts as occupied. A negative column is cut
    // to 0, which lets a caller ask about the cell left of column 0.
    bool isBlank(int row, int column, int width) const {
        if (row < 0 || static_cast<std::size_t>(row) >= used_)
            return true;
        const std::u32string& line = rows_[static_cast<std::size_t>(row)];
        for (int c = std::max(0, column); c < column + width; ++c) {
            if (static_cast<std::size_t>(c) < line.size() &&
                line[static_cast<std::size_t>(c)] != U' ')
                return false;
        }
        return true;
    }

    // Returns -1 for a row without text, so that adding 1 gives the first free column in that case
    // too. Frame lines are not considered, only characters written by put().
    int lastUsedColumn(int row) const {
        if (row < 0 || static_cast<std::size_t>(row) >= used_)
            return -1;
        const std::u32string& line = rows_[static_cast<std::size_t>(row)];
        for (int c = static_cast<int>(line.size()) - 1; c >= 0; --c) {
            if (line[static_cast<std::size_t>(c)] != U' ')
                return c;
        }
        return -1;
    }

    // Bits are OR-ed into what the cell already has, so frames that meet join up whatever the
    // drawing order. A cell's top right corner (kDown | kLeft) and its neighbour's top left corner
    // (kDown | kRight) in the same place become a tee.
    void addLineBits(int row, int column, unsigned char bits) {
        if (row < 0 || column < 0)
            return;
        // Called for its effect on used_: a row that holds only frame lines must count as used, or
        // it would not be output and masks_ would be too short for the index below.
        rowAt(row);
        if (masks_.size() < used_)
            masks_.resize(used_);
        auto& masks = masks_[static_cast<std::size_t>(row)];
        if (masks.size() <= static_cast<std::size_t>(column))
            masks.resize(static_cast<std::size_t>(column) + 1, 0);
        masks[static_cast<std::size_t>(column)] |= bits;
    }

    // The lines as UTF-8, blanks at their ends dropped; line bits drawn with box-drawing
    // characters or ASCII.
    std::vector<std::string> lines(bool pseudographic) const {
        std::vector<std::string> out;
        out.reserve(used_);
        std::u32string drawn;
        for (std::size_t r = 0; r < used_; ++r) {
            std::string text;
            appendRow(r, pseudographic, drawn, text);
            out.push_back(std::move(text));
        }
        // Only empty lines at the end go; those between texts stay, as they carry vertical
        // spacing.
        while (!out.empty() && out.back().empty())
            out.pop_back();
        return out;
    }

    // The same lines appended to `out`, each ended by "\n", without the empty lines at the end.
    void appendLines(std::string& out, bool pseudographic) const {
        std::u32string drawn;
        // Starting from the present size means that a page without any text adds nothing and
        // leaves what `out` already held untouched.
        std::size_t end = out.size(); // after the last line that is not empty
        for (std::size_t r = 0; r < used_; ++r) {
            const std::size_t start = out.size();
            appendRow(r, pseudographic, drawn, out);
            // The 1 counts the line break appended just below. Rows "A", "", "B", "" build
            // "A\n\nB\n\n", where `end` stops at 5 and the last break is cut off.
            if (out.size() > start)
                end = out.size() + 1;
            out += '\n';
        }
        out.resize(end);
    }

private:
    // Row r as UTF-8 without its trailing blanks, appended to `out`; `drawn` is scratch space
    // for a row with frame lines.
    void appendRow(std::size_t r, bool pseudographic, std::u32string& drawn,
                   std::string& out) const {
        // Rows without frame lines are read in place.
        const std::u32string* row = &rows_[r];
        // Frame lines are merged into a copy, since this method is const and the stored row must
        // keep text only. The copy goes to the caller's `drawn`, whose memory is reused from row
        // to row.
        if (r < masks_.size() && !masks_[r].empty()) {
            drawn = rows_[r];
            const auto& masks = masks_[r];
            if (drawn.size() < masks.size())
                drawn.resize(masks.size(), U' ');
            for (std::size_t c = 0; c < masks.size(); ++c) {
                // Text wins over lines: a line character goes only into a cell that is still
                // blank.
                if (masks[c] != 0 && drawn[c] == U' ')
                    drawn[c] = lineChar(masks[c], pseudographic);
            }
            row = &drawn;
        }
        const std::u32string& line = *row;
        std::size_t length = line.size();
        while (length > 0 && line[length - 1] == U' ')
            --length;
        for (std::size_t c = 0; c < length; ++c) {
            const char32_t code = line[c];
            // Zero is below 0x80 but marks the second column of a wide character, so it must not
            // take the ASCII path. It yields no output, because the wide character before it
            // already covers both columns.
            if (code < 0x80 && code != 0)
                out += static_cast<char>(code);
            else if (code != kWideFiller)
                appendUtf8(out, code);
        }
    }

    // Makes the row used, along with all rows before it, which stay empty until written. The
    // reference holds only until the next call that enlarges rows_.
    std::u32string& rowAt(int row) {
        const auto index = static_cast<std::size_t>(row);
        if (used_ <= index) {
            used_ = index + 1;
            if (rows_.size() < used_)
                rows_.resize(used_);
        }
        return rows_[index];
    }

    // Adds one cell more than asked, filled with a space. Lines only grow here; the spare blank is
    // dropped with the other trailing blanks on output.
    static void ensureWidth(std::u32string& line, int width) {
        if (line.size() < static_cast<std::size_t>(width) + 1)
            line.resize(static_cast<std::size_t>(width) + 1, U' ');
    }

    // Before a cell is overwritten: a wide character that it belongs to loses both halves.
    static void clearCell(std::u32string& line, int column) {
        // Handles both halves: on a filler, the character to its left is blanked too; on the first
        // half, the filler to its right is blanked. The first half itself is left alone, as the
        // caller overwrites it next.
        const auto c = static_cast<std::size_t>(column);
        if (line[c] == kWideFiller && c > 0) {
            line[c - 1] = U' ';
            line[c] = U' ';
        } else if (displayWidth(line[c]) == 2 && c + 1 < line.size()) {
            line[c + 1] = U' ';
        }
    }

    static char32_t lineChar(unsigned char bits, bool pseudographic) {
        const bool vertical = bits & (kUp | kDown);
        const bool horizontal = bits & (kLeft | kRight);
        // ASCII has no separate corners or tees, so any meeting of a vertical and a horizontal
        // direction becomes a plus sign.
        if (!pseudographic)
            return vertical && horizontal ? U'+' : vertical ? U'|' : U'-';
        switch (bits) {
        case kDown | kRight:
            return U'┌';
        case kDown | kLeft:
            return U'┐';
        case kUp | kRight:
            return U'└';
        case kUp | kLeft:
            return U'┘';
        case kUp | kDown | kRight:
            return U'├';
        case kUp | kDown | kLeft:
            return U'┤';
        case kDown | kLeft | kRight:
            return U'┬';
        case kUp | kLeft | kRight:
            return U'┴';
        case kUp | kDown | kLeft | kRight:
            return U'┼';
        default:
            // The cases above cover each mix of vertical and horizontal directions, so only
            // straight pieces and line ends arrive here. A lone kUp is drawn as a full vertical, a
            // lone kLeft as a full horizontal.
            return vertical ? U'│' : U'─';
        }
    }

    // Invariant: used_ never exceeds rows_.size(), and rows below used_ are the ones that count
    // for output.
    std::vector<std::u32string> rows_; // rows_[used_..] are empty, kept for their memory
    std::size_t used_ = 0;
    // Line directions per cell, indexed by row and column like rows_, but often shorter in both;
    // missing entries mean no line.
    std::vector<std::vector<unsigned char>> masks_;
};

// Blank columns to put before a line in its box. A line as wide as the box or wider starts at the
// left edge whatever its alignment, so the offset is never negative. With centring, an odd blank
// goes to the right: 7 characters in 10 columns get 1 before and 2 after.
int horizontalOffset(HAlign align, int lineWidth, int boxWidth) {
    if (lineWidth >= boxWidth)
        return 0;
    switch (align) {
    case HAlign::Center:
        return (boxWidth - lineWidth) / 2;
    case HAlign::Right:
        return boxWidth - lineWidth;
    default:
        return 0;
    }
}

// The same rule for lines in height: a block too tall for its box starts at the top and runs out
// below it, even when aligned to the bottom.
int verticalOffset(VAlign align, int lineCount, int boxHeight) {
    if (lineCount >= boxHeight)
        return 0;
    switch (align) {
    case VAlign::Center:
        return (boxHeight - lineCount) / 2;
    case VAlign::Bottom:
        return boxHeight - lineCount;
    default:
        return 0;
    }
}

void writeLines(StagedFile& file, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        file.write(line);
        file.write("\n");
    }
}

} // namespace

// --- TextExport -----------------------------------------------------------------------------

namespace {

// The lines of a page's texts, from their tops (mm, in top order). Each top is measured from
// the last one that began a line, not from the page's top: rounding the tops one by one turns
// rows of 5 mm into lines with a blank one every sixth, while here equal steps give equal lines.
// A top within half a line of that one shares its line.
class LineGrid {
public:
    void reset() { anchor_.reset(); }

    int lineOf(double top) {
        if (!anchor_) {
            anchor_ = top;
            line_ = toCells(top, 1, kLineHeightMm);
        } else if (top - *anchor_ >= kLineHeightMm / 2) {
            line_ += toCells(top - *anchor_, 1, kLineHeightMm);
            // The anchor moves only when a new line begins. If it followed each top, a chain of
            // small steps could pull texts far apart onto one line.
            anchor_ = top;
        }
        return line_;
    }

private:
    std::optional<double> anchor_;
    int line_ = 0;
};

class TextPageWriter : public PageWriter {
public:
    TextPageWriter(const std::string& path, double scaleX, double scaleY)
        : file_(path), scaleX_(scaleX), scaleY_(scaleY) {}

    // Lays out and writes one page at once, so that only the current page's text is held. The
    // canvas and the line grid must both be reset before the first place() call, or the page would
    // continue from the previous one.
    void addPage(const PreparedPage& page) override {
        const std::span<const GridItem> items = items_.collect(page);
        ordered_.clear();
        for (const GridItem& item : items)
            ordered_.push_back(&item);
        // Top order is what lineOf() relies on, and left to right order lets place() push a text
        // to the right of its predecessors. The sort is stable, so texts at the same position keep
        // their collected order.
        std::stable_sort(
            ordered_.begin(), ordered_.end(), [](const GridItem* a, const GridItem* b) {
                return a->rect.y != b->rect.y ? a->rect.y < b->rect.y : a->rect.x < b->rect.x;
            });
        canvas_.reset();
        lineOfTop_.reset();
        for (const GridItem* item : ordered_)
            place(*item);
        text_.clear();
        // From the second page on, an empty line separates a page from the one before it.
        if (pages_++ > 0)
            text_ += '\n';
        canvas_.appendLines(text_, false);
        file_.write(text_);
    }

    void finish() override { file_.commit(); }

private:
    void place(const GridItem& item) {
        const int column = toCells(item.rect.x, scaleX_, kCharWidthMm);
        const int row = lineOfTop_.lineOf(item.rect.y * scaleY_);
        // At least one column and one line, so that a very narrow or flat box still gives the
        // wrapping and the offsets something to work with.
        const int width = std::max(1, toCells(item.rect.width, scaleX_, kCharWidthMm));
        const int height = std::max(1, toCells(item.rect.height, scaleY_, kLineHeightMm));
        toUtf32Into(item.text, text32_);
        // Only the first `count` entries of lines_ belong to this text; the vector is shared by
        // all texts, so the loop goes by the count and not by its size.
        const std::size_t count = wrapLinesInto(text32_, width, item.style.wordWrap, lines_);
        const int top = row + verticalOffset(item.style.vAlign, static_cast<int>(count), height);
        for (std::size_t k = 0; k < count; ++k) {
            const std::u32string& line = lines_[k];
            const int lineWidth = displayWidth(line);
            if (lineWidth == 0)
                continue;
            const int r = top + static_cast<int>(k);
            int c = column + horizontalOffset(item.style.hAlign, lineWidth, width);
            // A text never overwrites another, and keeps a blank from one it would touch on its
            // left ("2024-01-08 Cash entry", not "2024-01-08Cash entry").
            if (!canvas_.isBlank(r, c - 1, lineWidth + 1))
                c = std::max(c, canvas_.lastUsedColumn(r) + 2);
            canvas_.put(r, c, line, lineWidth);
        }
    }

    StagedFile file_;
    double scaleX_, scaleY_;
    LineGrid lineOfTop_;
    std::size_t pages_ = 0;
    // Kept from page to page for their memory.
    PageGridItems items_;
    CharCanvas canvas_;
    std::vector<const GridItem*> ordered_;
    std::u32string text32_;
    std::vector<std::u32string> lines_;
    std::string text_;
};

} // namespace

std::unique_ptr<PageWriter> TextExport::startPages(const std::string&, const std::string& path) {
    return std::make_unique<TextPageWriter>(path, positiveOr(ScaleX, 1), positiveOr(ScaleY, 1));
}

void TextExport::exportReport(const PreparedReport& report, const std::string& path) {
    exportByPages(*this, report, path);
}

// --- TextAdvExport --------------------------------------------------------------------------

namespace {

// The layout of one page for TextAdvExport.
class TextAdvPage {
public:
    TextAdvPage(const PreparedPage& page, const TextAdvExport& settings)
        : settings_(settings), scaleX_(positiveOr(settings.ScaleWidth, 1)),
          scaleY_(positiveOr(settings.ScaleHeight, 1)) {
        items_ = gridItems(page, settings.Borders);
        // The larger scale decides the second argument: scales of 1 and 2 pass 0.5. items_ stays a
        // member beside the table because drawing still reads style and frame through cell.item.
        table_ = buildLayoutTable(items_, 1.0 / std::max(scaleX_, scaleY_));
    }

    std::vector<std::string> lines() {
        // Also protects placeBands(), which reads the first column and row edge without a check.
        if (table_.cells.empty())
            return {};
        // The order matters. Wrapping needs the column widths and the reserved border columns, row
        // heights need the wrapped texts and border rows, and positions need all sizes. Drawing
        // comes last and changes none of these.
        reserveBorders();
        sizeColumns();
        wrapTexts();
        sizeRows();
        placeBands();
        CharCanvas canvas;
        for (std::size_t i = 0; i < table_.cells.size(); ++i)
            drawCell(canvas, table_.cells[i], wrapped_[i]);
        std::vector<std::string> result = canvas.lines(settings_.Pseudographic);
        // Removes empty lines in the middle of the page as well. The canvas has cut trailing
        // blanks, so a row of spaces is an empty string here, while a row with frame lines stays.
        if (!settings_.EmptyLines)
            result.erase(std::remove(result.begin(), result.end(), std::string()), result.end());
        return result;
    }

private:
    // The one test for whether a side is drawn, used both for reserving space and for drawing, so
    // the two agree. With Borders off no side counts and no border column or row is reserved.
    bool framed(const LayoutCell& cell, bool Frame::*side) const {
        return settings_.Borders && cell.item->frame.*side;
    }

    // Marks the edges between bands that need a character of their own. There is one edge more
    // than bands: edge j lies before band j, and the last one closes the table. Neighbours share
    // an edge, so the right side of column 0 and the left side of column 1 both mark edge 1 and
    // cost one character together.
    void reserveBorders() {
        borderColumn_.assign(static_cast<std::size_t>(table_.columnCount()) + 1, false);
        borderRow_.assign(static_cast<std::size_t>(table_.rowCount()) + 1, false);
        for (const LayoutCell& cell : table_.cells) {
            if (framed(cell, &Frame::left))
                borderColumn_[static_cast<std::size_t>(cell.column)] = true;
            if (framed(cell, &Frame::right))
                borderColumn_[static_cast<std::size_t>(cell.column + cell.columnSpan)] = true;
            if (framed(cell, &Frame::top))
                borderRow_[static_cast<std::size_t>(cell.row)] = true;
            if (framed(cell, &Frame::bottom))
                borderRow_[static_cast<std::size_t>(cell.row + cell.rowSpan)] = true;
        }
    }

    void sizeColumns() {
        const auto& edges = table_.columnEdges;
        columnWidth_.resize(static_cast<std::size_t>(table_.columnCount()));
        // Each column is rounded by itself, so the sum can differ from the rounded total: three
        // columns of 9 mm get 4 characters each, 12 in all, though 27 mm alone would round to 11.
        for (std::size_t j = 0; j < columnWidth_.size(); ++j)
            columnWidth_[j] = std::max(1, toCells(edges[j + 1] - edges[j], scaleX_, kCharWidthMm));
    }

    // Characters inside a cell: its columns and the border columns between them.
    int contentWidth(const LayoutCell& cell) const {
        int width = 0;
        for (int j = cell.column; j < cell.column + cell.columnSpan; ++j) {
            width += columnWidth_[static_cast<std::size_t>(j)];
            // The border before the cell's first column lies outside it and is not counted.
            // Columns of 4, 5 and 6 characters with one border between the first two give 16.
            if (j > cell.column && borderColumn_[static_cast<std::size_t>(j)])
                ++width;
        }
        return width;
    }

    void wrapTexts() {
        // wrapped_ runs parallel to table_.cells; sizeRows() and drawCell() pair them by index.
        wrapped_.clear();
        for (const LayoutCell& cell : table_.cells)
            wrapped_.push_back(
                wrapLines(toUtf32(cell.text), contentWidth(cell), cell.item->style.wordWrap));
    }

    // Each row band as high as its real height, at least one line where a text lies, and as
    // high as the wrapped texts of its cells need.
    void sizeRows() {
        const auto& edges = table_.rowEdges;
        const std::size_t rows = static_cast<std::size_t>(table_.rowCount());
        rowHeight_.assign(rows, 0);
        std::vector<bool> covered(rows, false);
        for (const LayoutCell& cell : table_.cells) {
            for (int r = cell.row; r < cell.row + cell.rowSpan; ++r)
                covered[static_cast<std::size_t>(r)] = true;
        }
        for (std::size_t k = 0; k < rows; ++k) {
            rowHeight_[k] = toCells(edges[k + 1] - edges[k], scaleY_, kLineHeightMm);
            // A band that no cell covers may keep height 0 and so vanish from the output.
            if (covered[k])
                rowHeight_[k] = std::max(1, rowHeight_[k]);
        }
        for (std::size_t i = 0; i < table_.cells.size(); ++i) {
            const LayoutCell& cell = table_.cells[i];
            const int needed = static_cast<int>(wrapped_[i].size());
            int available = 0;
            for (int r = cell.row; r < cell.row + cell.rowSpan; ++r) {
                available += rowHeight_[static_cast<std::size_t>(r)];
                if (r > cell.row && borderRow_[static_cast<std::size_t>(r)])
                    ++available;
            }
            // The missing lines go to the cell's last band. Two bands of 1 line with a border row
            // between them offer 3 lines, so a text of 5 adds 2 to the second band. Later cells
            // already see that growth and add only what they still lack.
            if (needed > available)
                rowHeight_[static_cast<std::size_t>(cell.row + cell.rowSpan - 1)] +=
                    needed - available;
        }
    }

    // Turns sizes into canvas positions, with -1 for an edge that has no border. Columns of 4 and
    // 5 characters with all three edges bordered, starting at 0, put borders at 0, 5 and 11 and
    // contents at 1 and 6.
    void placeBands() {
        int x = settings_.LeadSpaces ? toCells(table_.columnEdges[0], scaleX_, kCharWidthMm) : 0;
        borderX_.assign(borderColumn_.size(), -1);
        columnX_.assign(columnWidth_.size(), 0);
        for (std::size_t e = 0; e < borderColumn_.size(); ++e) {
            if (borderColumn_[e])
                borderX_[e] = x++;
            // The last edge has no band after it.
            if (e < columnWidth_.size()) {
                columnX_[e] = x;
                x += columnWidth_[e];
            }
        }
        int y = settings_.EmptyLines ? toCells(table_.rowEdges[0], scaleY_, kLineHeightMm) : 0;
        borderY_.assign(borderRow_.size(), -1);
        rowY_.assign(rowHeight_.size(), 0);
        for (std::size_t e = 0; e < borderRow_.size(); ++e) {
            if (borderRow_[e])
                borderY_[e] = y++;
            if (e < rowHeight_.size()) {
                rowY_[e] = y;
                y += rowHeight_[e];
            }
        }
    }

    void drawCell(CharCanvas& canvas, const LayoutCell& cell,
                  const std::vector<std::u32string>& lines) const {
        const auto first = [](int index) { return static_cast<std::size_t>(index); };
        const int left = columnX_[first(cell.column)];
        const std::size_t lastColumn = first(cell.column + cell.columnSpan - 1);
        const int right = columnX_[lastColumn] + columnWidth_[lastColumn]; // exclusive
        const int top = rowY_[first(cell.row)];
        const std::size_t lastRow = first(cell.row + cell.rowSpan - 1);
        const int bottom = rowY_[lastRow] + rowHeight_[lastRow]; // exclusive

        const TextStyle& style = cell.item->style;
        const int offset =
            verticalOffset(style.vAlign, static_cast<int>(lines.size()), bottom - top);
        for (std::size_t k = 0; k < lines.size(); ++k) {
            const int width = displayWidth(lines[k]);
            canvas.put(top + offset + static_cast<int>(k),
                       left + horizontalOffset(style.hAlign, width, right - left), lines[k], width);
        }

        // The frame's sides run along the reserved border lines, corner to corner.
        const int edgeLeft = borderX_[first(cell.column)];
        const int edgeRight = borderX_[first(cell.column + cell.columnSpan)];
        const int edgeTop = borderY_[first(cell.row)];
        const int edgeBottom = borderY_[first(cell.row + cell.rowSpan)];
        // Where the cell has an edge character reserved on a side, even by another cell, the lines
        // reach it and join there. Otherwise they end at the cell's outermost content character.
        const int x0 = edgeLeft >= 0 ? edgeLeft : left;
        const int x1 = edgeRight >= 0 ? edgeRight : right - 1;
        const int y0 = edgeTop >= 0 ? edgeTop : top;
        const int y1 = edgeBottom >= 0 ? edgeBottom : bottom - 1;
        auto vertical = [&](int x) {
            // The ends get only the inward direction, so that corners come from the combined bits:
            // the left side's first cell has kDown, the top side's first cell kRight, and together
            // they make a corner.
            for (int y = y0; y <= y1; ++y)
                canvas.addLineBits(y, x, (y > y0 ? kUp : 0) | (y < y1 ? kDown : 0));
        };
        auto horizontal = [&](int y) {
            for (int x = x0; x <= x1; ++x)
                canvas.addLineBits(y, x, (x > x0 ? kLeft : 0) | (x < x1 ? kRight : 0));
        };
        if (framed(cell, &Frame::left) && edgeLeft >= 0)
            vertical(edgeLeft);
        if (framed(cell, &Frame::right) && edgeRight >= 0)
            vertical(edgeRight);
        if (framed(cell, &Frame::top) && edgeTop >= 0)
            horizontal(edgeTop);
        if (framed(cell, &Frame::bottom) && edgeBottom >= 0)
            horizontal(edgeBottom);
    }

    // A reference, so the exporter must outlive this object; exportReport() uses it only as a
    // temporary.
    const TextAdvExport& settings_;
    double scaleX_;
    double scaleY_;
    std::vector<GridItem> items_;
    LayoutTable table_;
    std::vector<bool> borderColumn_, borderRow_;
    std::vector<int> columnWidth_, rowHeight_;
    std::vector<int> borderX_, borderY_, columnX_, rowY_;
    std::vector<std::vector<std::u32string>> wrapped_;
};

} // namespace

void TextAdvExport::exportReport(const PreparedReport& report, const std::string& path) {
    {
        // The inner block ends the StagedFile's life before printing, so the handler gets the path
        // after the commit and once this writer is gone.
        StagedFile file(path);
        for (std::size_t p = 0; p < report.pages.size(); ++p) {
            // The form feed stands between pages, not after the last one, and the next page's
            // first line follows it directly.
            if (p > 0 && PageBreaks)
                file.write("\f");
            writeLines(file, TextAdvPage(report.pages[p], *this).lines());
        }
        file.commit();
    }
    if (PrintAfter) {
        // Checked only after the commit, so this error concerns the printing and not the export.
        if (!printHandler)
            throw Error(ErrorKind::Host, "no printer is set up for printing " + path);
        printHandler(path, PrinterDialog);
    }
}

} // namespace engine
