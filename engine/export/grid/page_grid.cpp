/*
 * Turns the objects of a prepared page into a flat list of text items and arranges these in rows
 * and columns. Text is cleaned first, and positions that lie close together are merged into
 * clusters or edges. From there one path builds a plain grid, where items sharing a cell have
 * their texts joined, and the other a table whose cells span several rows and columns. Grid and
 * table cells point back to their items, so the item storage has to outlive them and must not
 * move. The variants that write into existing containers reuse strings and rows, and there only
 * the first count elements belong to the current result.
 */
#include "engine/export/grid/page_grid.h"

#include "engine/render/object_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <variant>

namespace engine::export_detail {

// --- Text helpers ---------------------------------------------------------------------------

namespace {

// Tab and line feed do not pass, which merely sends such text down the slower path, where both are
// kept.
bool isPlainAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x80;
    });
}

} // namespace

std::string cleanText(std::string_view text) {
    std::string out;
    cleanTextInto(text, out);
    return out;
}

// `text` must not view the memory of `out`, which is overwritten before all of `text` has been
// read.
void cleanTextInto(std::string_view text, std::string& out) {
    if (isPlainAscii(text)) {
        out.assign(text);
        return;
    }
    out.clear();
    out.reserve(text.size());
    // Runs of characters that stay as they are are copied as bytes.
    std::size_t run = 0;
    // run marks the first byte not yet copied, i the read position. For "a\r\nb" the loop copies
    // "a" at the \r, writes one \n, moves run past the \n, and the final append adds "b".
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        const char32_t code = nextUtf8(text, i);
        // U+FFFD can stand for bad bytes or be in the text itself; comparing the source bytes
        // tells the two apart, so a genuine one is copied like other characters.
        const bool replaced = code == 0xFFFD && text.compare(at, i - at, "\xEF\xBF\xBD") != 0;
        const bool kept = !replaced && code != '\r' &&
                          (code >= 0x20 || code == '\t' || code == '\n') && code != 0xFFFE &&
                          code != 0xFFFF;
        if (kept)
            continue;
        out.append(text.substr(run, at - run));
        run = i;
        if (code == '\r') {
            out += '\n';
            // The \n of a \r\n pair is skipped, since the \r has already produced the line end; a
            // lone \r becomes \n as well.
            if (i < text.size() && text[i] == '\n')
                run = ++i;
        } else if (replaced) {
            appendUtf8(out, code);
        }
    }
    out.append(text.substr(run));
}

std::u32string toUtf32(std::string_view utf8) {
    std::u32string out;
    toUtf32Into(utf8, out);
    return out;
}

void toUtf32Into(std::string_view utf8, std::u32string& out) {
    out.clear();
    // Enough for any input, as each character takes at least one byte.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size())
        out += nextUtf8(utf8, i);
}

std::string toUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t code : text)
        appendUtf8(out, code);
    return out;
}

int wideBlockWidth(char32_t c) {
    // Whatever lies outside these ranges counts as 1, including combining marks; no character
    // counts as 0.
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
                      (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
                      (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

int displayWidth(std::u32string_view text) {
    int width = 0;
    for (char32_t c : text)
        width += displayWidth(c);
    return width;
}

namespace {

void trimRight(std::u32string& line) {
    while (!line.empty() && line.back() == U' ')
        line.pop_back();
}

// Lines written into the elements of a vector that are already there, for their memory.
class LineSlots {
public:
    explicit LineSlots(std::vector<std::u32string>& lines) : lines_(lines) {}
    // Overwrites the slots from the front and appends only when they run out. The reference
    // returned may dangle after the next add, which can grow the vector.
    std::u32string& add(std::u32string_view line) {
        if (count_ == lines_.size())
            lines_.emplace_back();
        return lines_[count_++].assign(line);
    }
    std::size_t count() const { return count_; }

private:
    std::vector<std::u32string>& lines_;
    // Lines written so far; elements from here on may be left over from an earlier use.
    std::size_t count_ = 0;
};

// Builds one line at a time and remembers the last place where it may end. With width 4, "ab cd"
// fills up to "ab c"; the d does not fit, so "ab" goes out without its blank and "c" is carried
// over to become "cd". A word without a break place, such as "abcdef", is cut into "abcd" and
// "ef".
void wrapParagraph(std::u32string_view paragraph, int width, LineSlots& lines) {
    std::u32string line;
    int lineWidth = 0;
    bool wrapped = false;
    std::size_t breakAt = std::u32string::npos; // line[0, breakAt) may end a line
    for (char32_t c : paragraph) {
        const int w = displayWidth(c);
        // The test for an empty line lets a character wider than the whole width through: at width
        // 1 a wide character stands alone instead of being preceded by an empty line.
        if (lineWidth + w > width && !line.empty()) {
            std::u32string rest;
            if (breakAt != std::u32string::npos && breakAt > 0) {
                rest = line.substr(breakAt);
                line.resize(breakAt);
            }
            trimRight(line);
            lines.add(line);
            wrapped = true;
            std::size_t start = 0;
            while (start < rest.size() && rest[start] == U' ')
                ++start;
            line = rest.substr(start);
            lineWidth = displayWidth(line);
            breakAt = std::u32string::npos;
            // The carried text may still leave no room for a two-column character. With width 4, "
            // abc" carries over "abc", and 3 + 2 is more than 4, so "abc" becomes a line of its
            // own.
            if (!line.empty() && lineWidth + w > width) {
                lines.add(line);
                line.clear();
                lineWidth = 0;
            }
        }
        // Blanks that open the paragraph are kept as indentation, because wrapped is still false
        // there.
        if (c == U' ' && line.empty() && wrapped)
            continue; // no blank at the start of a wrapped line
        // A line may end before a wide character as well as after it, even when narrow text
        // precedes it without a blank.
        if (w == 2 && !line.empty())
            breakAt = line.size();
        line += c;
        lineWidth += w;
        if (c == U' ' || w == 2)
            breakAt = line.size();
    }
    trimRight(line);
    lines.add(line);
}

} // namespace

std::vector<std::u32string> wrapLines(std::u32string_view text, int width, bool wrap) {
    std::vector<std::u32string> lines;
    // The vector starts empty, so its size equals the returned count and needs no trimming.
    wrapLinesInto(text, width, wrap, lines);
    return lines;
}

std::size_t wrapLinesInto(std::u32string_view text, int width, bool wrap,
                          std::vector<std::u32string>& out) {
    // The vector is not shrunk here, so callers have to use the returned count instead of
    // out.size().
    LineSlots lines(out);
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(U'\n', start);
        const std::u32string_view paragraph = text.substr(
            start, end == std::u32string_view::npos ? std::u32string_view::npos : end - start);
        // A paragraph that fits stays whole: wrapping it would break nothing.
        if (wrap && width > 0 && displayWidth(paragraph) > width) {
            wrapParagraph(paragraph, width, lines);
        } else {
            trimRight(lines.add(paragraph));
        }
        if (end == std::u32string_view::npos)
            break;
        // After a final "\n" start equals the text's size, and the next round adds an empty line:
        // "a\n" gives "a" and "". An empty text likewise gives one empty line, so the count is at
        // least 1.
        start = end + 1;
    }
    return lines.count();
}

double positiveOr(double value, double fallback) {
    // NaN fails the comparison and infinity the isfinite test, so both give the fallback.
    return value > 0 && std::isfinite(value) ? value : fallback;
}

std::string formatCssNumber(double value) {
    char buffer[64];
    // Three decimals are always printed, so removing zeros stops at the point: "10.000" becomes
    // "10", not "1".
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    std::string text = buffer;
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    // Small negative values round to "-0.000", which the trimming has turned into "-0".
    if (text == "-0")
        text = "0";
    return text;
}

// --- Text items -----------------------------------------------------------------------------

namespace {

Frame frameOfPen(const Pen& pen) {
    if (pen.width <= 0)
        return {};
    return Frame{true, true, true, true, pen.width, pen.color};
}

// The next item of `items` to fill: one left from an earlier page when there is one, so that
// its strings keep their memory.
GridItem& nextSlot(std::vector<GridItem>& items, std::size_t& count) {
    // The slot may still hold an item of an earlier page, so the caller must set every field.
    // Growing the vector invalidates references to earlier items.
    if (count == items.size())
        items.emplace_back();
    return items[count++];
}

void addCrossTabItems(const CrossTabObject& crossTab, const ReportObject& object, std::size_t index,
                      bool keepEmpty, std::vector<GridItem>& items, std::size_t& count) {
    const auto grid = crossTabGrid(crossTab);
    std::size_t columns = 0;
    for (const auto& row : grid)
        columns = std::max(columns, row.size());
    if (grid.empty() || columns == 0)
        return;
    // A row of one line of the cross-tab's font with some padding, as the renderer draws it.
    const double rowHeight = crossTab.style.font.size * 25.4 / 72 * 1.5 + 1.0;
    const double columnWidth = object.rect.width / static_cast<double>(columns);
    for (std::size_t r = 0; r < grid.size(); ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            // Rows may differ in length; cells missing at the end of a short row count as empty.
            const std::string text = c < grid[r].size() ? cleanText(grid[r][c]) : std::string();
            if (text.empty() && !keepEmpty)
                continue;
            GridItem& item = nextSlot(items, count);
            item.objectIndex = index;
            item.rect =
                Rect{object.rect.x + columnWidth * static_cast<double>(c),
                     object.rect.y + rowHeight * static_cast<double>(r), columnWidth, rowHeight};
            item.text = text;
            item.style = crossTab.style;
            // With totals on, the last row and the last column are set bold like the headings in
            // the first row and column.
            const bool total = crossTab.showTotals && (r + 1 == grid.size() || c + 1 == columns);
            item.style.font.bold = item.style.font.bold || r == 0 || c == 0 || total;
            item.style.hAlign = c == 0 ? HAlign::Left : HAlign::Right;
            item.style.wordWrap = false;
            item.frame = frameOfPen(crossTab.grid);
            item.fill = crossTab.fill;
        }
    }
}

// Fills items[0, count) with the page's items, reusing the elements already there; returns
// count. Elements after it are left as they are.
std::size_t fillGridItems(const PreparedPage& page, bool keepEmptyBoxes,
                          std::vector<GridItem>& items) {
    std::size_t count = 0;
    for (std::size_t index = 0; index < page.objects.size(); ++index) {
        // index is the position in page.objects and is stored as such, so it stays usable as a
        // reference to the object even though skipped objects leave gaps.
        const ReportObject& object = page.objects[index];
        const auto* text = std::get_if<TextObject>(&object.content);
        const auto* round = text ? nullptr : std::get_if<RoundRectObject>(&object.content);
        const auto* rich = text || round ? nullptr : std::get_if<RichTextObject>(&object.content);
        if (!text && !round && !rich) {
            if (const auto* crossTab = std::get_if<CrossTabObject>(&object.content))
                addCrossTabItems(*crossTab, object, index, keepEmptyBoxes, items, count);
            continue;
        }
        GridItem& item = nextSlot(items, count);
        item.objectIndex = index;
        item.rect = object.rect;
        if (text) {
            cleanTextInto(text->text, item.text);
            item.style = text->style;
            item.frame = text->frame;
            item.fill = text->fill;
        } else if (round) {
            cleanTextInto(round->text, item.text);
            item.style = round->style;
            item.frame = frameOfPen(round->outline);
            item.fill = round->fill;
        } else {
            cleanTextInto(richTextToPlainText(rich->html), item.text);
            // Rich text is reduced to plain text, so it gets a default style; this also clears the
            // style left in a reused slot.
            item.style = TextStyle{};
            item.frame = rich->frame;
            item.fill = rich->fill;
        }
        if (item.text.empty() && !(keepEmptyBoxes && (item.frame.any() || item.fill)))
            --count; // the slot is taken again by the next item
    }
    return count;
}

} // namespace

std::vector<GridItem> gridItems(const PreparedPage& page, bool keepEmptyBoxes) {
    std::vector<GridItem> items;
    items.reserve(page.objects.size());
    // The last slot may have been given back after it was filled, so the vector is cut to the real
    // count.
    items.resize(fillGridItems(page, keepEmptyBoxes, items));
    return items;
}

// --- Clusters -------------------------------------------------------------------------------

std::vector<double> clusterValues(std::vector<double> values, double tolerance) {
    std::vector<double> clusters;
    clusterValuesInto(values, tolerance, clusters);
    return clusters;
}

void clusterValuesInto(std::vector<double>& values, double tolerance,
                       std::vector<double>& clusters) {
    std::sort(values.begin(), values.end());
    clusters.clear();
    for (double value : values) {
        // Distance is measured from the cluster's first value, not from the previous one, so a
        // chain of close values cannot stretch a cluster. With tolerance 1, the values 0, 0.6 and
        // 1.2 give clusters 0 and 1.2. A gap equal to the tolerance still joins.
        if (clusters.empty() || value - clusters.back() > tolerance)
            clusters.push_back(value);
    }
}

std::size_t clusterIndex(const std::vector<double>& clusters, double value) {
    // The small addition keeps a value that falls just short of a cluster start through rounding
    // in that cluster. For clusters 0 and 1.2, the value 0.6 gives index 0. Values below the first
    // start also give 0.
    const auto after = std::upper_bound(clusters.begin(), clusters.end(), value + 1e-9);
    if (after == clusters.begin())
        return 0;
    return static_cast<std::size_t>(after - clusters.begin() - 1);
}

// --- Text grid ------------------------------------------------------------------------------

namespace {

// The grid of `items` into `grid`, reusing its rows and cells; `ordered`, `tops` and `lefts`
// are scratch space.
void fillTextGrid(const GridItem* items, std::size_t count, double toleranceX, double toleranceY,
                  TextGrid& grid, std::vector<const GridItem*>& ordered, std::vector<double>& tops,
                  std::vector<double>& lefts) {
    ordered.clear();
    tops.clear();
    lefts.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const GridItem& item = items[i];
        if (item.text.empty())
            continue;
        // Pointers into items are collected along with the positions; items without text would
        // otherwise create empty rows and columns.
        ordered.push_back(&item);
        tops.push_back(item.rect.y);
        lefts.push_back(item.rect.x);
    }
    clusterValuesInto(tops, toleranceY, grid.rowTops);
    clusterValuesInto(lefts, toleranceX, grid.columnLefts);
    grid.rows.resize(grid.rowTops.size());
    for (std::vector<TextCell>& row : grid.rows) {
        row.resize(grid.columnLefts.size());
        for (TextCell& cell : row) {
            // Reused cells still hold the previous page's text and item pointer, and the filling
            // below relies on a null item to recognise an empty cell.
            cell.text.clear();
            cell.item = nullptr;
        }
    }
    // Sorting by left edge makes texts that share a cell join from left to right; the stable sort
    // leaves equal positions in page order.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const GridItem* a, const GridItem* b) { return a->rect.x < b->rect.x; });
    for (const GridItem* item : ordered) {
        TextCell& cell = grid.rows[clusterIndex(grid.rowTops, item->rect.y)]
                                  [clusterIndex(grid.columnLefts, item->rect.x)];
        if (cell.item == nullptr) {
            cell.item = item;
            cell.text = item->text;
        } else {
            cell.text += ' ';
            cell.text += item->text;
        }
    }
}

} // namespace

TextGrid buildTextGrid(const std::vector<GridItem>& items, double toleranceX, double toleranceY) {
    TextGrid grid;
    std::vector<const GridItem*> ordered;
    std::vector<double> tops;
    std::vector<double> lefts;
    // The cells of the result point into the caller's `items`, which must stay alive and unchanged
    // in place while they are used.
    fillTextGrid(items.data(), items.size(), toleranceX, toleranceY, grid, ordered, tops, lefts);
    return grid;
}

std::span<const GridItem> PageGridItems::collect(const PreparedPage& page, bool keepEmptyBoxes) {
    const std::size_t count = fillGridItems(page, keepEmptyBoxes, items_); // may move items_
    return {items_.data(), count};
}

PageTextGrids::PageTextGrids(double toleranceX, double toleranceY)
    : toleranceX_(toleranceX), toleranceY_(toleranceY) {}

const TextGrid& PageTextGrids::build(const PreparedPage& page) {
    const std::span<const GridItem> items = items_.collect(page);
    // grid_ points into the storage of items_, which is why both are refilled in the same call.
    fillTextGrid(items.data(), items.size(), toleranceX_, toleranceY_, grid_, ordered_, tops_,
                 lefts_);
    return grid_;
}

// --- Layout table ---------------------------------------------------------------------------

namespace {

int nearestEdge(const std::vector<double>& edges, double value) {
    const auto after = std::lower_bound(edges.begin(), edges.end(), value);
    if (after == edges.begin())
        return 0;
    if (after == edges.end())
        return static_cast<int>(edges.size()) - 1;
    const auto before = after - 1;
    // A value exactly halfway goes to the lower edge. For edges 0, 10 and 20, the value 14 is 4
    // from 10 and 6 from 20 and gives index 1.
    return static_cast<int>((value - *before <= *after - value ? before : after) - edges.begin());
}

std::vector<double> edgesOf(const std::vector<GridItem>& items, double tolerance, bool vertical) {
    std::vector<double> values;
    values.reserve(items.size() * 2);
    for (const GridItem& item : items) {
        const double start = vertical ? item.rect.y : item.rect.x;
        const double size = vertical ? item.rect.height : item.rect.width;
        values.push_back(start);
        values.push_back(start + std::max(0.0, size));
    }
    std::vector<double> edges = clusterValues(std::move(values), tolerance);
    // When all positions fall into one cluster, a second edge is added, because a single edge
    // encloses no column or row.
    if (edges.size() == 1)
        edges.push_back(edges.front() + std::max(tolerance, 1.0));
    return edges;
}

// The span [first, last) of edges covering start..start+size, at least one band wide.
std::pair<int, int> spanOf(const std::vector<double>& edges, double start, double size) {
    int first = nearestEdge(edges, start);
    int last = nearestEdge(edges, start + std::max(0.0, size));
    if (last <= first) {
        // A box narrower than the tolerance can start and end at the same edge. With edges 0, 10
        // and 20, a start at 10 of size 0.4 becomes [1, 2), and one at 20 moves back to the last
        // band, also [1, 2). This needs at least two edges, which buildLayoutTable checks first.
        last = first + 1;
        if (last >= static_cast<int>(edges.size())) {
            last = static_cast<int>(edges.size()) - 1;
            first = last - 1;
        }
    }
    return {first, last};
}

} // namespace

std::vector<double> columnEdgesOf(const std::vector<GridItem>& items, double tolerance) {
    return edgesOf(items, tolerance, false);
}

LayoutTable buildLayoutTable(const std::vector<GridItem>& items, double tolerance,
                             const std::vector<double>* columnEdges) {
    LayoutTable table;
    if (items.empty())
        return table;
    table.columnEdges = columnEdges ? *columnEdges : edgesOf(items, tolerance, false);
    table.rowEdges = edgesOf(items, tolerance, true);
    const int columns = table.columnCount();
    const int rows = table.rowCount();
    if (columns <= 0 || rows <= 0)
        return table;
    // One entry per grid cell: -1 when free, else an index into table.cells. The indexes hold only
    // until the sort at the end.
    std::vector<int> owner(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns), -1);
    auto at = [&](int r, int c) -> int& {
        return owner[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) +
                     static_cast<std::size_t>(c)];
    };
    auto place = [&](const GridItem& item, bool withText) {
        auto [c0, c1] = spanOf(table.columnEdges, item.rect.x, item.rect.width);
        auto [r0, r1] = spanOf(table.rowEdges, item.rect.y, item.rect.height);
        bool free = true;
        for (int r = r0; r < r1 && free; ++r) {
            for (int c = c0; c < c1 && free; ++c)
                free = at(r, c) < 0;
        }
        if (!free && withText) {
            // Suppose A covers x 0 to 20 and B, placed later in the same row, 10 to 30. B's first
            // column already belongs to A, so B's text is added to A's cell on a new line.
            if (at(r0, c0) >= 0) {
                // Overlapping texts: keep the text in the cell that holds this corner.
                LayoutCell& holder = table.cells[static_cast<std::size_t>(at(r0, c0))];
                holder.text += holder.text.empty() ? "" : "\n";
                holder.text += item.text;
                return;
            }
            // The corner is free but another part of the span is taken, so the item shrinks to
            // this one cell and keeps its text.
            c1 = c0 + 1;
            r1 = r0 + 1;
            free = true;
        }
        // Only a box without text gets here with its cells taken; it is left out of the table.
        if (!free)
            return;
        const int cellIndex = static_cast<int>(table.cells.size());
        table.cells.push_back({&item, item.text, r0, c0, r1 - r0, c1 - c0});
        for (int r = r0; r < r1; ++r) {
            for (int c = c0; c < c1; ++c)
                at(r, c) = cellIndex;
        }
    };
    // Texts go first, so that an empty frame or background box cannot take the cells a text needs.
    for (const GridItem& item : items) {
        if (!item.text.empty())
            place(item, true);
    }
    for (const GridItem& item : items) {
        if (item.text.empty())
            place(item, false);
    }
    // Comes last because it invalidates the indexes in owner. Cells do not overlap, so no two
    // share a row and column and the order is unambiguous.
    std::sort(table.cells.begin(), table.cells.end(), [](const LayoutCell& a, const LayoutCell& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    return table;
}

} // namespace engine::export_detail
