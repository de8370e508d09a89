// The two spreadsheet writers: XmlExcelExport (SpreadsheetML 2003) and ExcelWorkbookExport
// (.xlsx through libxlsxwriter). Both put every page on one sheet, one under the other, with
// columns shared by all pages and rows per page.
#include "engine/core/error.h"
#include "engine/export/formats/export_filters.h"
#include "engine/export/formats/workbook_support.h"
#include "engine/export/grid/page_grid.h"
#include "engine/export/staged_file.h"

#include <cmath>
#include <map>
#include <memory>
#include <xlsxwriter.h>

namespace engine {

using namespace export_detail;

namespace {

// Turns the pages of a prepared report into one shared table geometry and writes that geometry out
// either as hand-built XML or through library calls. Both writers start by building a SheetLayout,
// which derives common columns from the objects of all pages and stacks the page tables through
// firstRow. They then walk the tables cell by cell and give each distinct look one style, found
// again by a string that describes it. The output is staged beside the target and takes its place
// only at commit(), the last step, so an exception on the way leaves the target as it was.
constexpr double kPointsPerMm = 72 / 25.4;

// All pages of a report laid out on one sheet.
struct SheetLayout {
    // A page's share of the sheet: firstRow is the zero-based sheet row of its table's row 0, so
    // table row r stands at firstRow + r.
    struct PageBlock {
        std::vector<GridItem> items; // the cells point into these
        LayoutTable table;
        int firstRow = 0;
    };
    // Positions in mm, shared by all pages; neighbouring entries bound one column, so n + 1 edges
    // make n columns.
    std::vector<double> columnEdges;
    std::vector<PageBlock> pages;
    int rowCount = 0;

    explicit SheetLayout(const PreparedReport& report) {
        // Sized once and not resized later. Each table is built from the items stored in its own
        // block, not from the temporary list below, which dies with the constructor.
        pages.resize(report.pages.size());
        std::vector<GridItem> all;
        for (std::size_t p = 0; p < report.pages.size(); ++p) {
            pages[p].items = gridItems(report.pages[p], true);
            all.insert(all.end(), pages[p].items.begin(), pages[p].items.end());
        }
        // A report without any grid items keeps no edges, no rows and empty tables; both writers
        // still produce a valid file with one empty sheet from that.
        if (all.empty())
            return;
        // The edges must be complete before the first table is built: a column that only the last
        // page needs also splits the cells of the first page.
        columnEdges = columnEdgesOf(all, kToleranceMm);
        for (PageBlock& page : pages) {
            // Handing in the shared edges makes a column index mean the same sheet column on every
            // page.
            page.table = buildLayoutTable(page.items, kToleranceMm, &columnEdges);
            // Taken before the page's own rows are added. Pages of 10, 0 and 5 rows start at 0, 10
            // and 10, so a page without rows shares its start with the next one.
            page.firstRow = rowCount;
            rowCount += page.table.rowCount();
        }
    }

    int columnCount() const {
        // The guard keeps an empty report at 0 columns instead of -1.
        return columnEdges.empty() ? 0 : static_cast<int>(columnEdges.size()) - 1;
    }
};

// Gives #RRGGBB with two upper-case digits per channel: 255, 128, 0 becomes #FF8000. Only the low
// eight bits of a channel count.
std::string hexColor(const Color& color) {
    static const char* const kDigits = "0123456789ABCDEF";
    std::string out = "#";
    for (int part : {color.red, color.green, color.blue}) {
        out += kDigits[(part >> 4) & 15];
        out += kDigits[part & 15];
    }
    return out;
}

void appendXml(std::string& out, std::string_view text) {
    // Serves element texts and attribute values alike. The attributes in this writer stand in
    // double quotes, so an apostrophe needs no escaping.
    appendMarkupEscaped(out, text, {.apostrophe = false, .breaks = true});
}

std::string xml(std::string_view text) {
    std::string out;
    appendXml(out, text);
    return out;
}

std::string number(double value) {
    return formatCssNumber(value);
}

// Excel's border weights 1 (thin) to 3 (thick).
int borderWeight(double points) {
    return points <= 1.5 ? 1 : points <= 2.5 ? 2 : 3;
}

// Cuts a text to Excel's cell limit at a character boundary.
std::string cellText(const std::string& text) {
    if (text.size() <= kMaxCellBytes)
        return text;
    // text[end] is the first byte to be dropped. While it is a UTF-8 continuation byte (10xxxxxx),
    // the cut lies inside a character and moves back to that character's lead byte. If a
    // three-byte character starts one byte before the limit, end drops by one and the whole
    // character goes.
    std::size_t end = kMaxCellBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace

// --- XmlExcelExport -------------------------------------------------------------------------

namespace {

// Builds the inside of a Style element. The same string is the key by which exportReport
// recognises equal looks, so everything that affects a cell's look has to be in it, and equal
// looks have to give identical text.
std::string xmlStyle(const GridItem& item) {
    const TextStyle& style = item.style;
    // Indexed by the numeric values of hAlign and vAlign, so the order here must follow those
    // enums.
    static const char* const kHorizontal[] = {"Left", "Center", "Right", "Justify"};
    static const char* const kVertical[] = {"Top", "Center", "Bottom"};
    std::string body = "<Alignment ss:Horizontal=\"" +
                       std::string(kHorizontal[static_cast<int>(style.hAlign)]) +
                       "\" ss:Vertical=\"" + kVertical[static_cast<int>(style.vAlign)] +
                       "\" ss:WrapText=\"" + (style.wordWrap ? "1" : "0") + "\"/>";
    if (item.frame.any()) {
        body += "<Borders>";
        const std::pair<bool, const char*> sides[] = {{item.frame.left, "Left"},
                                                      {item.frame.top, "Top"},
                                                      {item.frame.right, "Right"},
                                                      {item.frame.bottom, "Bottom"}};
        for (const auto& [on, position] : sides) {
            if (on)
                body += "<Border ss:Position=\"" + std::string(position) +
                        "\" ss:LineStyle=\"Continuous\" ss:Weight=\"" +
                        std::to_string(borderWeight(item.frame.width)) + "\" ss:Color=\"" +
                        hexColor(item.frame.color) + "\"/>";
        }
        body += "</Borders>";
    }
    body += "<Font ss:FontName=\"" + xml(cleanText(style.font.family)) + "\" ss:Size=\"" +
            number(style.font.size) + "\" ss:Color=\"" + hexColor(style.color) + "\"";
    if (style.font.bold)
        body += " ss:Bold=\"1\"";
    if (style.font.italic)
        body += " ss:Italic=\"1\"";
    if (style.font.underline)
        body += " ss:Underline=\"Single\"";
    body += "/>";
    if (item.fill)
        body += "<Interior ss:Color=\"" + hexColor(*item.fill) + "\" ss:Pattern=\"Solid\"/>";
    return body;
}

} // namespace

void XmlExcelExport::exportReport(const PreparedReport& report, const std::string& path) {
    const SheetLayout layout(report);
    // The rows come first so that the styles they use are known for the header.
    std::map<std::string, int> styles;
    std::string rows;
    std::vector<int> pageBreaks;
    for (const SheetLayout::PageBlock& page : layout.pages) {
        const LayoutTable& table = page.table;
        // A break before the first row would separate nothing. The row test keeps a page without
        // rows from adding the same break as the page after it.
        if (page.firstRow > 0 && table.rowCount() > 0)
            pageBreaks.push_back(page.firstRow);
        // Walks the cells once alongside the rows. This needs table.cells sorted by row: a cell
        // out of order would stop the walk, and it and all cells after it would be left out.
        std::size_t next = 0;
        for (int r = 0; r < table.rowCount(); ++r) {
            // Every table row gets a Row element, even one where no cell starts. The rows carry no
            // index, so leaving one out would move everything below it up and put the page breaks
            // in the wrong place.
            rows += "<Row ss:AutoFitHeight=\"0\" ss:Height=\"" +
                    number((table.rowEdges[static_cast<std::size_t>(r) + 1] -
                            table.rowEdges[static_cast<std::size_t>(r)]) *
                           kPointsPerMm) +
                    "\">";
            for (; next < table.cells.size() && table.cells[next].row == r; ++next) {
                const LayoutCell& cell = table.cells[next];
                const auto [style, added] =
                    styles.try_emplace(xmlStyle(*cell.item), static_cast<int>(styles.size()) + 1);
                // The one-based index is written out because columns may be skipped, either as
                // gaps or as the area of a merged cell. The merge attributes count the additional
                // cells: a columnSpan of 3 gives MergeAcross 2.
                rows += "<Cell ss:Index=\"" + std::to_string(cell.column + 1) + "\"";
                if (cell.columnSpan > 1)
                    rows += " ss:MergeAcross=\"" + std::to_string(cell.columnSpan - 1) + "\"";
                if (cell.rowSpan > 1)
                    rows += " ss:MergeDown=\"" + std::to_string(cell.rowSpan - 1) + "\"";
                rows += " ss:StyleID=\"s" + std::to_string(style->second) + "\">";
                // A cell without text is still written, without Data, so that its frame and fill
                // show.
                if (!cell.text.empty()) {
                    rows += "<Data ss:Type=\"String\">";
                    appendXml(rows, cell.text);
                    rows += "</Data>";
                }
                rows += "</Cell>";
            }
            rows += "</Row>\n";
        }
    }

    // Opened only now, when layout and rows are already complete in memory.
    StagedFile file(path);
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<?mso-application progid=\"Excel.Sheet\"?>\n"
               "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"\n"
               " xmlns:o=\"urn:schemas-microsoft-com:office:office\"\n"
               " xmlns:x=\"urn:schemas-microsoft-com:office:excel\"\n"
               " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"\n"
               " xmlns:html=\"http://www.w3.org/TR/REC-html40\">\n"
               "<DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\"><Title>" +
               xml(cleanText(report.reportName)) +
               "</Title></DocumentProperties>\n<Styles>\n"
               "<Style ss:ID=\"Default\" ss:Name=\"Normal\"><Alignment ss:Vertical=\"Top\"/>"
               "</Style>\n");
    // The map is sorted by markup, not by number. This list turns it round so that the styles come
    // out as s1, s2 and so on. The numbers run from 1 without gaps, so every slot is filled, and
    // the pointers hold because the map no longer changes.
    std::vector<const std::string*> byId(styles.size());
    for (const auto& [body, id] : styles)
        byId[static_cast<std::size_t>(id) - 1] = &body;
    for (std::size_t i = 0; i < byId.size(); ++i)
        file.write("<Style ss:ID=\"s" + std::to_string(i + 1) + "\">" + *byId[i] + "</Style>\n");
    // The declared size is at least one by one, also for a report without items.
    file.write("</Styles>\n<Worksheet ss:Name=\"" + xml(sheetName(report.reportName)) +
               "\">\n<Table ss:ExpandedColumnCount=\"" +
               std::to_string(std::max(1, layout.columnCount())) + "\" ss:ExpandedRowCount=\"" +
               std::to_string(std::max(1, layout.rowCount)) +
               "\" x:FullColumns=\"1\" x:FullRows=\"1\">\n");
    for (int c = 0; c < layout.columnCount(); ++c)
        file.write("<Column ss:AutoFitWidth=\"0\" ss:Width=\"" +
                   number((layout.columnEdges[static_cast<std::size_t>(c) + 1] -
                           layout.columnEdges[static_cast<std::size_t>(c)]) *
                          kPointsPerMm) +
                   "\"/>\n");
    file.write(rows);
    file.write("</Table>\n<WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\">");
    if (!pageBreaks.empty()) {
        file.write("<PageBreaks><RowBreaks>");
        // The number is the count of rows above the break, which equals the zero-based firstRow of
        // the page that follows.
        for (int row : pageBreaks)
            file.write("<RowBreak><Row>" + std::to_string(row) + "</Row></RowBreak>");
        file.write("</RowBreaks></PageBreaks>");
    }
    file.write("</WorksheetOptions>\n</Worksheet>\n</Workbook>\n");
    file.commit();
}

// --- ExcelWorkbookExport --------------------------------------------------------------------

namespace {

// Packs the channels as 0xRRGGBB, as libxlsxwriter expects: 255, 128, 0 gives 0xFF8000.
lxw_color_t lxwColor(const Color& color) {
    return (static_cast<lxw_color_t>(color.red) << 16) |
           (static_cast<lxw_color_t>(color.green) << 8) | color.blue;
}

// The cell formats of one workbook, one per distinct look.
class FormatCache {
public:
    FormatCache(lxw_workbook* workbook, const ExcelWorkbookExport& settings)
        : workbook_(workbook), settings_(settings) {}

    lxw_format* formatFor(const GridItem& item, bool multiLine) {
        // A property set below must also enter keyOf under the same condition; otherwise two
        // different looks would share whichever format was made first.
        const std::string key = keyOf(item, multiLine);
        auto found = formats_.find(key);
        if (found != formats_.end())
            return found->second;
        lxw_format* format = workbook_add_format(workbook_);
        if (format == nullptr)
            throw Error(ErrorKind::Io, "out of memory for a cell format");
        const TextStyle& style = item.style;
        if (settings_.CellsAlign) {
            static const uint8_t kHorizontal[] = {LXW_ALIGN_LEFT, LXW_ALIGN_CENTER, LXW_ALIGN_RIGHT,
                                                  LXW_ALIGN_JUSTIFY};
            static const uint8_t kVertical[] = {LXW_ALIGN_VERTICAL_TOP, LXW_ALIGN_VERTICAL_CENTER,
                                                LXW_ALIGN_VERTICAL_BOTTOM};
            // The second call does not undo the first: libxlsxwriter keeps horizontal and vertical
            // alignment apart and tells them by the value passed.
            format_set_align(format, kHorizontal[static_cast<int>(style.hAlign)]);
            format_set_align(format, kVertical[static_cast<int>(style.vAlign)]);
        }
        // Line breaks show only in wrapping cells.
        if (multiLine || (settings_.CellsAlign && style.wordWrap))
            format_set_text_wrap(format);
        if (settings_.CellsFillColor && item.fill) {
            format_set_pattern(format, LXW_PATTERN_SOLID);
            format_set_bg_color(format, lxwColor(*item.fill));
        }
        if (settings_.CellsFontColor)
            format_set_font_color(format, lxwColor(style.color));
        if (settings_.CellsFontName) {
            const std::string family = cleanText(style.font.family);
            format_set_font_name(format, family.c_str());
        }
        if (settings_.CellsFontSize)
            format_set_font_size(format, style.font.size);
        if (settings_.CellsFontStyle) {
            if (style.font.bold)
                format_set_bold(format);
            if (style.font.italic)
                format_set_italic(format);
            if (style.font.underline)
                format_set_underline(format, LXW_UNDERLINE_SINGLE);
        }
        // Frames are the layout's lines: always kept.
        const Frame& frame = item.frame;
        const uint8_t line = frame.width <= 1.5   ? LXW_BORDER_THIN
                             : frame.width <= 2.5 ? LXW_BORDER_MEDIUM
                                                  : LXW_BORDER_THICK;
        const lxw_color_t color = lxwColor(frame.color);
        if (frame.left) {
            format_set_left(format, line);
            format_set_left_color(format, color);
        }
        if (frame.top) {
            format_set_top(format, line);
            format_set_top_color(format, color);
        }
        if (frame.right) {
            format_set_right(format, line);
            format_set_right_color(format, color);
        }
        if (frame.bottom) {
            format_set_bottom(format, line);
            format_set_bottom_color(format, color);
        }
        formats_.emplace(key, format);
        return format;
    }

private:
    // Appended piece by piece: GCC 12 at -O3 warns falsely about "literal" + std::string.
    std::string keyOf(const GridItem& item, bool multiLine) const {
        const TextStyle& s = item.style;
        const Frame& f = item.frame;
        std::string key;
        key += multiLine ? 'm' : '-';
        if (settings_.CellsAlign) {
            key += 'a';
            key += static_cast<char>('0' + static_cast<int>(s.hAlign));
            key += static_cast<char>('0' + static_cast<int>(s.vAlign));
            key += s.wordWrap ? 'w' : '-';
        }
        if (settings_.CellsFillColor && item.fill) {
            key += 'f';
            key += hexColor(*item.fill);
        }
        if (settings_.CellsFontColor) {
            key += 'c';
            key += hexColor(s.color);
        }
        if (settings_.CellsFontName) {
            key += 'n';
            key += s.font.family;
            // The family name has no fixed length; the control character marks where it ends,
            // before the size part begins.
            key += '\x01';
        }
        if (settings_.CellsFontSize) {
            key += 's';
            key += number(s.font.size);
        }
        if (settings_.CellsFontStyle) {
            key += 'y';
            key += s.font.bold ? 'b' : '-';
            key += s.font.italic ? 'i' : '-';
            key += s.font.underline ? 'u' : '-';
        }
        if (f.any()) {
            key += 'b';
            key += f.left ? 'l' : '-';
            key += f.top ? 't' : '-';
            key += f.right ? 'r' : '-';
            key += f.bottom ? 'b' : '-';
            // The width itself is used, not its border class, so two thin frames of different
            // widths may get separate formats that look alike.
            key += number(f.width);
            key += hexColor(f.color);
        }
        return key;
    }

    lxw_workbook* workbook_;
    const ExcelWorkbookExport& settings_;
    std::map<std::string, lxw_format*> formats_;
};

} // namespace

void ExcelWorkbookExport::exportReport(const PreparedReport& report, const std::string& path) {
    const SheetLayout layout(report);
    // Checked before any file is created. The casts to lxw_row_t and lxw_col_t further down rely
    // on these limits.
    if (layout.rowCount > static_cast<int>(LXW_ROW_MAX) ||
        layout.columnCount() > static_cast<int>(LXW_COL_MAX))
        throw Error(ErrorKind::Io, "the report does not fit on one worksheet");

    StagedFile file(path);
    // libxlsxwriter opens and writes the temporary file itself by its path; the StagedFile
    // provides the name and later the commit.
    file.closeForWriting();
    // Zeroed options leave constant-memory mode off. The loop below depends on that: it sets all
    // row heights of a page before writing its cells, and merges ranges over several rows.
    lxw_workbook_options options{};
    // Declared after file, so when an exception unwinds, the workbook is disposed of before the
    // staged file.
    std::unique_ptr<lxw_workbook, WorkbookCloser> workbook(
        workbook_new_opt(file.tempPath().c_str(), &options));
    if (!workbook)
        throw Error(ErrorKind::Io, "cannot create the workbook " + path);
    const std::string name = sheetName(report.reportName);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), name.c_str());
    if (sheet == nullptr)
        throw Error(ErrorKind::Io, "cannot add the worksheet " + name);
    const std::string title = cleanText(report.reportName);
    lxw_doc_properties properties{};
    // The struct holds only a pointer, so title must outlive the call below. The cast is needed
    // because the field is a plain char*.
    properties.title = const_cast<char*>(title.c_str());
    checkXlsx(workbook_set_properties(workbook.get(), &properties), "workbook properties");

    for (int c = 0; c < layout.columnCount(); ++c) {
        // Excel measures column widths in character units but row heights in points, hence a
        // different factor here than for the rows.
        const double width = (layout.columnEdges[static_cast<std::size_t>(c) + 1] -
                              layout.columnEdges[static_cast<std::size_t>(c)]) *
                             kColumnUnitsPerMm;
        checkXlsx(worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                       width, nullptr),
                  "column width");
    }
    FormatCache formats(workbook.get(), *this);
    std::vector<lxw_row_t> breaks;
    for (const SheetLayout::PageBlock& page : layout.pages) {
        const LayoutTable& table = page.table;
        // Once LXW_BREAKS_MAX breaks are collected, further pages are still written, just without
        // a break before them. Row 0 must stay out of the list because a 0 ends it.
        if (page.firstRow > 0 && table.rowCount() > 0 && breaks.size() < LXW_BREAKS_MAX)
            breaks.push_back(static_cast<lxw_row_t>(page.firstRow));
        for (int r = 0; r < table.rowCount(); ++r) {
            const double height = (table.rowEdges[static_cast<std::size_t>(r) + 1] -
                                   table.rowEdges[static_cast<std::size_t>(r)]) *
                                  kPointsPerMm;
            checkXlsx(worksheet_set_row(sheet, static_cast<lxw_row_t>(page.firstRow + r), height,
                                        nullptr),
                      "row height");
        }
        for (const LayoutCell& cell : table.cells) {
            // Shortened first, so the test for a line break sees only the text that is really
            // written.
            const std::string text = cellText(cell.text);
            lxw_format* format =
                formats.formatFor(*cell.item, text.find('\n') != std::string::npos);
            const auto row = static_cast<lxw_row_t>(page.firstRow + cell.row);
            const auto column = static_cast<lxw_col_t>(cell.column);
            // worksheet_merge_range refuses a single cell, so only real spans go there. Its last
            // row and column are inclusive: row 12 with a rowSpan of 3 ends at 14.
            if (cell.rowSpan > 1 || cell.columnSpan > 1) {
                checkXlsx(worksheet_merge_range(
                              sheet, row, column, static_cast<lxw_row_t>(row + cell.rowSpan - 1),
                              static_cast<lxw_col_t>(column + cell.columnSpan - 1), text.c_str(),
                              format),
                          "merged cell");
            } else if (text.empty()) {
                // Written for its format alone, so that a frame or fill shows on a cell without
                // text.
                checkXlsx(worksheet_write_blank(sheet, row, column, format), "cell");
            } else {
                checkXlsx(worksheet_write_string(sheet, row, column, text.c_str(), format), "cell");
            }
        }
    }
    if (!breaks.empty()) {
        breaks.push_back(0); // the list ends with 0
        checkXlsx(worksheet_set_h_pagebreaks(sheet, breaks.data()), "page breaks");
    }
    // workbook_close frees the workbook even when it fails, so ownership is given up first to
    // avoid closing it twice. The file is assembled in this call, which is why its result has to
    // be checked before the commit.
    const lxw_error closed = workbook_close(workbook.release());
    checkXlsx(closed, "cannot write the workbook " + path);
    file.commit();
}

} // namespace engine
