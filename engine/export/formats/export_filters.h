// The export filters: writers of a prepared report into the formats the preview's save command
// offers. Each is an engine::ExportFilter; a host makes one available by holding it as
// `engine::RegisteredExportFilter<engine::TextExport> frTextExport1;` (export_filter.h).
//
// Common rules:
// - Text formats are UTF-8 (RTF escapes non-ASCII as \uN). Texts are cleaned first: bad UTF-8
//   becomes U+FFFD and control characters other than tab and line feed are dropped.
// - A file is never left half written: the output goes to a temporary file beside the target,
//   which replaces the target only when complete. Failures throw engine::Error (kind Io).
// - The grid formats (text, CSV, HTML tables, RTF, spreadsheets) carry the texts of text
//   objects, rounded rectangles, rich texts (as plain text) and cross-tabs (one cell per
//   cross-tab cell). They place them on a grid by position: rows by top edge, columns by left
//   edge; positions closer than 1 mm / Scale fall into one row or column.
// - The positioned formats (PDF, pictures, the positioned HTML and RTF writers) draw every
//   object kind through the renderer and need a QGuiApplication in the process.
// - Settings are public members named as the host's components name them; their initial values
//   are the ones the report host sets.
#pragma once

#include "engine/core/export_filter.h"
#include "engine/export/pdf/pdf_options.h"

#include <functional>
#include <set>
#include <string>

namespace engine {

// Plain text on a character grid: a character is 2.54 mm / ScaleX wide (10 per inch at 1),
// a line 4.233 mm / ScaleY high (6 per inch at 1). Each text object starts at the cell of its
// top-left corner, aligned inside its box's width and wrapped to it when it wraps; a text that
// would overwrite another continues two columns after it. East Asian wide characters take two
// columns. Pages follow each other separated by an empty line; trailing blanks are dropped.
class TextExport : public ExportFilter {
public:
    double ScaleX = 1;
    double ScaleY = 1;

    std::string description() const override { return "Text file"; }
    std::string fileMask() const override { return "*.txt"; }
    void exportReport(const PreparedReport& report, const std::string& path) override;
    std::unique_ptr<PageWriter> startPages(const std::string& reportName,
                                           const std::string& path) override;
};

// Rich text as a table flow: one section per page (with the page's paper size and margins),
// one table row per text row of the page grid, the cells with the objects' fonts, colours,
// alignment, frames and fills. ScaleX and ScaleY set the grid's resolution.
class RtfExport : public ExportFilter {
public:
    double ScaleX = 1.3;
    double ScaleY = 1;

    std::string description() const override { return "Rich text file"; }
    std::string fileMask() const override { return "*.rtf"; }
    void exportReport(const PreparedReport& report, const std::string& path) override;
};

// One line per text row of each page's grid, the fields separated by Delimiter and quoted as
// RFC 4180 says (a field holding the delimiter, a quote or a line break is put in quotes, its
// quotes doubled); lines end with CR LF. All pages' rows follow each other.
class CsvExport : public ExportFilter {
public:
    double ScaleX = 1;
    double ScaleY = 1;
    std::string Delimiter = ";";

    std::string description() const override { return "CSV file"; }
    std::string fileMask() const override { return "*.csv"; }
    void exportReport(const PreparedReport& report, const std::string& path) override;
    std::unique_ptr<PageWriter> startPages(const std::string& reportName,
                                           const std::string& path) override;
};

// Simple HTML: each page one table of its text grid (cells aligned and styled like the texts),
// pages separated by a rule.
class HtmExport : public ExportFilter {
public:
    double ScaleX = 1;
    double ScaleY = 1;

    std::string description() const override { return "HTML file"; }
    std::string fileMask() const override { return "*.htm"; }
    void exportReport(const PreparedReport& report, const std::string& path) override;
    std::unique_ptr<PageWriter> startPages(const std::string& reportName,
                                           const std::string& path) override;
};

enum class NavigatorPosition { Top, Bottom };

// The page navigator of Html2Export: links to every page.
struct HtmlNavigator {
    // Where the navigator appears; empty: no navigator at all.
    std::set<NavigatorPosition> Position;
    // The navigator in a frame of its own: the target file becomes a frameset; the pages go to
    // "<name>_pages<ext>" and the navigator to "<name>_nav<ext>" beside it.
    bool InFrame = false;
    // With InFrame: a wide frame on the left listing the pages one under the other, instead of
    // a row at the top or bottom.
    bool WideInFrame = false;
};

// Positioned HTML: every page a box of its paper size with each object at its place, Scale
// times real size. Texts are styled boxes; lines and shapes inline SVG; pictures embedded as
// they are; the other kinds embedded as rendered PNG pictures. Well-formed XHTML.
class Html2Export : public ExportFilter {
public:
    double Scale = 1;
    HtmlNavigator Navigator;

    std::string description() const override { return "HTML file with page navigator"; }
    std::string fileMask() const override { return "*.html"; }
    void exportReport(const PreparedReport& report, const std::string& path) override;
};

// HTML table that keeps the layout: one table per page whose columns and rows run between the
// objects' edges; each text spans the cells its box covers, with its font, colours, alignment,
// frame and fill.
class HtmlTableExport : public ExportFilter {
public:
    std::string description() const override { return "HTML table"; }
    std::string fileMask() const override { return "*.html"; }
    void exportReport(const PreparedReport& report, const std::string& path) override;
};

// Excel workbook (.xlsx, written with libxlsxwriter): one sheet with every page under the
// previous one (a page break between pages), columns and rows laid out like HtmlTableExport,
// texts as text cells, merged over the cells their boxes cover, frames as cell borders. The
// Cells* flags choose which looks of the texts the cells take over.
class ExcelWorkbookExport : public ExportFilter {
public:
    bool CellsAlign = false;
    bool CellsFillColor = false;
    bool CellsFontColor = false;
    bool CellsFontName = false;
    bool CellsFontSize = false;
    bool CellsFontStyle = false;

    std::string description() const override { return "Excel workbook"; }
    std::string fileMask() const override { return "*.xlsx"; }
    void exportReport(const PreparedReport& report, const std::string& path) override;
};

// Excel workbook of a banded report's data (.xlsx), to keep working in: one column per x
// position of the bands' objects (the column header's texts as the header row, frozen, with an
// autofilter), one row per printed group header, data band, group footer and summary (page
// headers and footers left out), outline levels per group, numbers and dates as typed cells in
// the formats of their FORMATFLOAT and FORMATDATETIME, and SUM, COUNT, AVG, MIN and MAX of
// master fields as formulas over the rows they total (SUBTOTAL where groups nest), with the
// engine's value as the cached result. Written as prepare prints the bands (startBands), in
// libxlsxwriter's constant-memory mode; rows beyond a sheet go on to the next one, the header
// row repeated. A template without bands, and a prepared report, are written as
// ExcelWorkbookExport lays pages out.
class DataWorkbookExport : public ExportFilter {
public:
    // Rows of one sheet, the header row included (2 to 1,048,576, Excel's limit).
    std::size_t RowsPerSheet = 1048576;

    std::string description() const override { return "Excel workbook (data)"; }
    std::string fileMask() const override { return "*.xlsx"; }
    void exportReport(const PreparedReport& report, const std::string& path) override;
    std::unique_ptr<BandWriter> startBands(const Template& report,
                                           const std::string& path) override;
};

// Excel XML (SpreadsheetML 2003): the layout of ExcelWorkbookExport with every look of the
// texts (font, colours, alignment, frames, fills) as cell styles.
class XmlExcelExport : public ExportFilter {
public:
    std::string description() const override { return "Excel XML table"; }
    std::string fileMask() const override { return "*.xls;*.xml"; }
    void exportReport(const PreparedReport& report, const std::string& path) override;
};

// Formatted text for printers: the page's table layout (as HtmlTableExport) on a character
// grid, 2.54 mm / ScaleWidth per column and 4.233 mm / ScaleHeight per line, each row at least
// as high as its wrapped texts need.
class TextAdvExport : public ExportFilter {
public:
    double ScaleWidth = 1;
    double ScaleHeight = 1;
    // Frames of the texts as lines: box-drawing characters when Pseudographic, else + - |.
    bool Borders = true;
    bool Pseudographic = false;
    // A form feed between pages.
    bool PageBreaks = true;
    // The printer's OEM code page; on this platform output is always UTF-8 and this is ignored.
    bool OEMCodepage = false;
    // Keep empty lines; false drops every empty line.
    bool EmptyLines = true;
    // Keep the blank margin left of the leftmost text; false starts lines at the first column.
    bool LeadSpaces = true;
    // Hand the written file to printHandler (with PrinterDialog) after writing.
    bool PrintAfter = false;
    bool PrinterDialog = true;
    // Use the settings saved by an earlier export; nothing is saved here, so no effect.
    bool UseSavedProps = true;
    // Prints the file when PrintAfter is set; without it PrintAfter fails with engine::Error.
    std::function<void(const std::string& path, bool showPrinterDialog)> printHandler;

    std::string description() const override { return "Formatted text for printers"; }
    std::string fileMask() const override { return "*.prn"; }
    void exportReport(const PreparedReport& report, const std::string& path) override;
};

// Rich text with positioned frames: every object in a frame at its place on its page (one
// section per page with the page's paper size); texts as formatted paragraphs, the other kinds
// as PNG pictures drawn by the renderer.
class RtfAdvExport : public ExportFilter {
public:
    std::string description() const override { return "Rich text file (positioned)"; }
    std::string fileMask() const override { return "*.rtf"; }
    void exportReport(const PreparedReport& report, const std::string& path) override;
};

// One picture file per page, drawn by the renderer at Dpi: the first page at the given path,
// the further ones beside it with "_2", "_3", ... before the extension ("report.bmp",
// "report_2.bmp"). All files appear together once every page is written. A report without
// pages gives one blank A4 page.
class PictureExport : public ExportFilter {
public:
    double Dpi = 96;
    void exportReport(const PreparedReport& report, const std::string& path) override;

protected:
    // Qt image format name ("bmp", "jpeg", "tiff") and quality (-1: the format's default).
    virtual const char* imageFormat() const = 0;
    virtual int quality() const { return -1; }
};

class BmpExport : public PictureExport {
public:
    std::string description() const override { return "BMP pictures"; }
    std::string fileMask() const override { return "*.bmp"; }

protected:
    const char* imageFormat() const override { return "bmp"; }
};

class JpegExport : public PictureExport {
public:
    int Quality = 90;
    std::string description() const override { return "JPEG pictures"; }
    std::string fileMask() const override { return "*.jpg"; }

protected:
    const char* imageFormat() const override { return "jpeg"; }
    int quality() const override { return Quality; }
};

class TiffExport : public PictureExport {
public:
    std::string description() const override { return "TIFF pictures"; }
    std::string fileMask() const override { return "*.tif"; }

protected:
    const char* imageFormat() const override { return "tiff"; }
};

// PDF through our own writer (pdf/pdf_document.h): one PDF page per prepared page with that
// page's paper size and orientation, placed as the renderer places it; fonts embedded as subsets
// (Chinese through the CJK family), texts searchable. A report without pages gives one blank
// A4 page. Takes pages one at a time.
class PdfExport : public ExportFilter {
public:
    std::string description() const override { return "PDF file"; }
    std::string fileMask() const override { return "*.pdf"; }
    void exportReport(const PreparedReport& report, const std::string& path) override;
    std::unique_ptr<PageWriter> startPages(const std::string& reportName,
                                           const std::string& path) override;

    // For archives, screen readers and auditors (PDF/A, tags, a signature); plain by default.
    PdfOptions options;
};

} // namespace engine
