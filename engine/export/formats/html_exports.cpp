// The three HTML writers: HtmExport (a table of each page's text grid), Html2Export (positioned
// objects with a page navigator) and HtmlTableExport (a table with spanning cells that keeps
// the layout). All write well-formed XHTML in UTF-8.
#include "engine/export/formats/export_filters.h"
#include "engine/export/grid/page_grid.h"
#include "engine/export/staged_file.h"
#include "engine/render/page_renderer.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QUrl>
#include <cmath>
#include <variant>

namespace engine {

using namespace export_detail;

namespace {

// Turns prepared pages into markup strings and hands them to staged files, which are committed
// only after the last piece is written. The CSS helpers return raw style text, and callers escape
// it as they put it into a style attribute. One writer takes pages singly and keeps its buffer,
// counters and style cache between them. Another places objects in pixels and may split its output
// into three linked files. The last lays cells out in millimetres with row and column spans. Page
// ids count from page1 in all three, and the navigator's links rely on that.
constexpr double kCssPixelsPerMm = 96 / 25.4;

// --- Markup helpers

void appendEscaped(std::string& out, std::string_view text) {
    appendMarkupEscaped(out, text, {.apostrophe = true, .breaks = false});
}

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    appendEscaped(out, text);
    return out;
}

// Escaped, with line breaks as <br/>, appended to `out`.
void appendEscapedLines(std::string& out, std::string_view text) {
    // Pieces between line breaks are escaped one by one, so the break element itself stays markup.
    // A final break still counts: "a\n" gives the text a, a break and then an empty last piece,
    // where find returns npos and the loop ends.
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        appendEscaped(out, text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return;
        out += "<br/>";
        start = end + 1;
    }
}

std::string cssColor(const Color& color) {
    static const char* const kDigits = "0123456789abcdef";
    std::string out = "#";
    for (int part : {color.red, color.green, color.blue}) {
        out += kDigits[(part >> 4) & 15];
        out += kDigits[part & 15];
    }
    return out;
}

// The result is plain CSS, not yet fit for an attribute: it holds single quotes and whatever the
// family name contains, so callers escape it. The scale applies to the font size alone; 10 pt at
// scale 1.5 comes out as 15pt.
std::string cssFont(const Font& font, double scale) {
    std::string family;
    for (char c : cleanText(font.family)) {
        // Without the added backslash, a quote in the family name would end the quoted CSS string
        // early.
        if (c == '\'' || c == '\\')
            family += '\\';
        family += c;
    }
    std::string css = "font-family:'" + family +
                      "',sans-serif;font-size:" + formatCssNumber(font.size * scale) + "pt;";
    if (font.bold)
        css += "font-weight:bold;";
    if (font.italic)
        css += "font-style:italic;";
    if (font.underline)
        css += "text-decoration:underline;";
    return css;
}

const char* cssTextAlign(HAlign align) {
    switch (align) {
    case HAlign::Center:
        return "center";
    case HAlign::Right:
        return "right";
    case HAlign::Justify:
        return "justify";
    default:
        return "left";
    }
}

const char* cssVerticalAlign(VAlign align) {
    switch (align) {
    case VAlign::Center:
        return "middle";
    case VAlign::Bottom:
        return "bottom";
    default:
        return "top";
    }
}

std::string cssTextStyle(const TextStyle& style, double scale) {
    return cssFont(style.font, scale) + "color:" + cssColor(style.color) +
           ";text-align:" + cssTextAlign(style.hAlign) + ";";
}

std::string cssFrame(const Frame& frame, double scale) {
    if (!frame.any())
        return {};
    // A frame that is on stays visible however thin it is: 0.5 pt at scale 0.1 would be 0.05 and
    // is raised to 0.1pt.
    const std::string line = formatCssNumber(std::max(0.1, frame.width * scale)) + "pt solid " +
                             cssColor(frame.color) + ";";
    std::string css;
    if (frame.left)
        css += "border-left:" + line;
    if (frame.top)
        css += "border-top:" + line;
    if (frame.right)
        css += "border-right:" + line;
    if (frame.bottom)
        css += "border-bottom:" + line;
    return css;
}

std::string cssFill(const Fill& fill) {
    return fill ? "background-color:" + cssColor(*fill) + ";" : std::string();
}

// The title is cleaned and escaped here, but the CSS goes in as it is, so pass only style text
// without markup characters. The body element stays open until kDocumentEnd closes it.
std::string documentStart(const std::string& title, const std::string& css) {
    return "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
           "<meta charset=\"utf-8\"/>\n<title>" +
           escaped(cleanText(title)) + "</title>\n<style>" + css + "</style>\n</head>\n<body>\n";
}

const char* const kDocumentEnd = "</body>\n</html>\n";

std::string base64(const QByteArray& bytes) {
    return bytes.toBase64().toStdString();
}

std::string pngDataUri(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer has to be open for writing before save is called, and the format is named there
    // because a buffer has no file extension to take it from.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return "data:image/png;base64," + base64(bytes);
}

// Gives the bare file name, so links stay relative and the files can be moved together. Encoding
// keeps a # in the name from being read as the start of a fragment: "a b#1.html" becomes
// a%20b%231.html.
std::string fileUrl(const std::filesystem::path& file) {
    return QUrl::toPercentEncoding(QString::fromStdString(file.filename().string())).toStdString();
}

} // namespace

// --- HtmExport ------------------------------------------------------------------------------

namespace {

// The constructor already writes the document's head. Then addPage appends one table per page, and
// finish must come last because it closes the body and commits the file.
class HtmPageWriter : public PageWriter {
public:
    HtmPageWriter(const std::string& reportName, const std::string& path, double toleranceX,
                  double toleranceY)
        : file_(path), grids_(toleranceX, toleranceY) {
        file_.write(documentStart(reportName,
                                  "table.page{border-collapse:collapse;margin:0 0 1em 0}"
                                  "table.page td{padding:1px 6px;vertical-align:top}"));
    }

    void addPage(const PreparedPage& page) override {
        const TextGrid& grid = grids_.build(page);
        html_.clear();
        // Here pages_ still counts only the pages before this one, so no rule is drawn ahead of
        // the first. The increment inside the id then makes ids run from page1.
        if (pages_ > 0)
            html_ += "<hr/>\n";
        html_ += "<table class=\"page\" id=\"page" + std::to_string(++pages_) + "\">\n";
        for (const auto& row : grid.rows) {
            html_ += "<tr>";
            for (const TextCell& cell : row) {
                // A position without an item still needs its cell, or later cells of the row would
                // slide left into the wrong columns.
                if (cell.item == nullptr) {
                    html_ += "<td></td>";
                    continue;
                }
                html_ += "<td style=\"";
                html_ += escapedStyle(cell.item->style);
                html_ += "\">";
                appendEscapedLines(html_, cell.text);
                html_ += "</td>";
            }
            html_ += "</tr>\n";
        }
        html_ += "</table>\n";
        file_.write(html_);
        rows_ += grid.rows.size();
    }

    std::size_t rowsWritten() const override { return rows_; }

    void finish() override {
        file_.write(kDocumentEnd);
        file_.commit();
    }

private:
    // A style's escaped CSS, made once: every page repeats the same few styles.
    const std::string& escapedStyle(const TextStyle& style) {
        // A linear search does because the list stays short. The returned reference lives only
        // until the next call, which may clear the list or make it grow, so addPage appends it at
        // once.
        for (const auto& [known, css] : styles_) {
            if (known == style)
                return css;
        }
        // Caps the cache: it can reach 65 entries, and the next unknown style empties it before
        // being added. Dropping entries costs only the work of building their CSS again.
        if (styles_.size() > 64)
            styles_.clear();
        std::string css;
        appendEscaped(css, cssTextStyle(style, 1));
        styles_.emplace_back(style, std::move(css));
        return styles_.back().second;
    }

    StagedFile file_;
    PageTextGrids grids_;
    std::size_t pages_ = 0;
    std::size_t rows_ = 0;
    std::string html_;
    std::vector<std::pair<TextStyle, std::string>> styles_;
};

} // namespace

std::unique_ptr<PageWriter> HtmExport::startPages(const std::string& reportName,
                                                  const std::string& path) {
    // Dividing by the scale makes the tolerance shrink as the scale grows: ScaleX 2 halves the
    // horizontal one.
    return std::make_unique<HtmPageWriter>(reportName, path, kToleranceMm / positiveOr(ScaleX, 1),
                                           kToleranceMm / positiveOr(ScaleY, 1));
}

void HtmExport::exportReport(const PreparedReport& report, const std::string& path) {
    exportByPages(*this, report, path);
}

// --- Html2Export ----------------------------------------------------------------------------

namespace {

// Builds one page at a time: page() opens a box and passes each object to object(), which picks
// the drawing method by kind. Objects are placed absolutely in the order of the page's list, so
// where they overlap the later one lies on top. The scale reaches lengths in millimetres through
// pixelsPerMm_ and font sizes and borders in points through scale_.
class PositionedHtml {
public:
    explicit PositionedHtml(double scale) : scale_(scale), pixelsPerMm_(kCssPixelsPerMm * scale) {}

    std::string page(const PreparedPage& page, std::size_t index) {
        const QSizeF size = pageSizeMm(page.setup);
        std::string html = "<div class=\"page\" id=\"page" + std::to_string(index + 1) +
                           "\" style=\"width:" + px(size.width()) + ";height:" + px(size.height()) +
                           "\">\n";
        for (const ReportObject& object : page.objects)
            html += this->object(object);
        html += "</div>\n";
        return html;
    }

private:
    std::string px(double mm) const { return formatCssNumber(mm * pixelsPerMm_) + "px"; }

    std::string box(const Rect& rect) const {
        return "left:" + px(rect.x) + ";top:" + px(rect.y) + ";width:" + px(rect.width) +
               ";height:" + px(rect.height) + ";";
    }

    std::string textBox(const ReportObject& object, const std::string& text, const TextStyle& style,
                        const std::string& extraCss) const {
        // The box is a flex column, so its main axis runs downwards and justify-content does the
        // vertical alignment. The text sits in an inner div that this moves as one block.
        const char* justify = style.vAlign == VAlign::Center   ? "center"
                              : style.vAlign == VAlign::Bottom ? "flex-end"
                                                               : "flex-start";
        // With wrapping off, the inline white-space:pre overrides the pre-wrap of the class. Both
        // settings keep line breaks, so the text needs no break elements.
        std::string css = box(object.rect) + cssTextStyle(style, scale_) + extraCss +
                          "padding:" + px(0.5) + ";justify-content:" + justify + ";" +
                          (style.wordWrap ? "" : "white-space:pre;");
        std::string html = "<div class=\"o t\" style=\"";
        appendEscaped(html, css);
        html += "\"><div>";
        appendEscaped(html, cleanText(text));
        html += "</div></div>\n";
        return html;
    }

    std::string svg(const ReportObject& object, const std::string& content) const {
        // A level line can have a height of 0, so the drawing area gets at least one pixel each
        // way. Overflow is made visible, against the hidden overflow of the o class, so that
        // strokes reaching past the area are not cut.
        const double width = std::max(object.rect.width * pixelsPerMm_, 1.0);
        const double height = std::max(object.rect.height * pixelsPerMm_, 1.0);
        return "<svg class=\"o\" xmlns=\"http://www.w3.org/2000/svg\" style=\"left:" +
               px(object.rect.x) + ";top:" + px(object.rect.y) + ";overflow:visible\" width=\"" +
               formatCssNumber(width) + "\" height=\"" + formatCssNumber(height) + "\">" + content +
               "</svg>\n";
    }

    std::string strokeOf(const Pen& pen) const {
        if (pen.width <= 0)
            return " stroke=\"none\"";
        // Pen widths are in points: 3 pt is 3 * 25.4 / 72 = 1.058 mm, or 4 pixels at scale 1.
        return " stroke=\"" + cssColor(pen.color) + "\" stroke-width=\"" +
               formatCssNumber(pen.width * 25.4 / 72 * pixelsPerMm_) + "\"";
    }

    std::string line(const ReportObject& object, const LineObject& line) const {
        // Runs from the top left to the bottom right corner of the box. The end point uses the
        // real size and not the one-pixel minimum of svg(), so a level line stays level.
        return svg(object, "<line x1=\"0\" y1=\"0\" x2=\"" +
                               formatCssNumber(object.rect.width * pixelsPerMm_) + "\" y2=\"" +
                               formatCssNumber(object.rect.height * pixelsPerMm_) + "\"" +
                               strokeOf(line.pen) + "/>");
    }

    std::string shape(const ReportObject& object, const ShapeObject& shape) const {
        // SVG centres a stroke on the outline, so shapes are drawn in by half the stroke to stay
        // inside their box. With a 4 pixel stroke, half is 2, and a rectangle 100 pixels wide
        // starts at 2 and is 96 wide.
        const double half =
            shape.outline.width > 0 ? shape.outline.width * 25.4 / 72 * pixelsPerMm_ / 2 : 0;
        const double w = object.rect.width * pixelsPerMm_;
        const double h = object.rect.height * pixelsPerMm_;
        const auto n = [](double v) { return formatCssNumber(v); };
        // An absent fill must be written as none, since SVG otherwise fills shapes with black.
        const std::string paint = " fill=\"" + (shape.fill ? cssColor(*shape.fill) : "none") +
                                  "\"" + strokeOf(shape.outline);
        std::string element;
        switch (shape.shape) {
        case ShapeKind::Rectangle:
            element = "<rect x=\"" + n(half) + "\" y=\"" + n(half) + "\" width=\"" +
                      n(std::max(0.0, w - 2 * half)) + "\" height=\"" +
                      n(std::max(0.0, h - 2 * half)) + "\"" + paint + "/>";
            break;
        case ShapeKind::Ellipse:
            element = "<ellipse cx=\"" + n(w / 2) + "\" cy=\"" + n(h / 2) + "\" rx=\"" +
                      n(std::max(0.0, w / 2 - half)) + "\" ry=\"" + n(std::max(0.0, h / 2 - half)) +
                      "\"" + paint + "/>";
            break;
        case ShapeKind::Triangle:
            element = "<polygon points=\"" + n(w / 2) + "," + n(half) + " " + n(w - half) + "," +
                      n(h - half) + " " + n(half) + "," + n(h - half) + "\"" + paint + "/>";
            break;
        case ShapeKind::Diamond:
            element = "<polygon points=\"" + n(w / 2) + "," + n(half) + " " + n(w - half) + "," +
                      n(h / 2) + " " + n(w / 2) + "," + n(h - half) + " " + n(half) + "," +
                      n(h / 2) + "\"" + paint + "/>";
            break;
        }
        return svg(object, element);
    }

    std::string picture(const ReportObject& object, const PictureObject& picture) const {
        std::string css =
            box(object.rect) + cssFill(picture.fill) + cssFrame(picture.frame, scale_);
        switch (picture.scaling) {
        case PictureScaling::Stretch:
            css += "object-fit:fill;";
            break;
        case PictureScaling::KeepAspect:
            css += "object-fit:contain;";
            break;
        case PictureScaling::Center:
            css += "object-fit:none;";
            break;
        }
        std::string source;
        if (!picture.picture.empty()) {
            const auto& bytes = picture.picture.bytes();
            const char* type =
                picture.picture.format() == PictureData::Format::Jpeg ? "image/jpeg" : "image/png";
            source = std::string("data:") + type + ";base64," +
                     base64(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                       static_cast<qsizetype>(bytes.size())));
        }
        return image(object, css, source);
    }

    std::string image(const ReportObject& object, const std::string& css,
                      const std::string& source) const {
        std::string html = "<img class=\"o\" style=\"";
        appendEscaped(html, css);
        // The source goes in unescaped: it is either empty or base64 data, which has no characters
        // that markup treats specially.
        html += "\" src=\"" + source + "\" alt=\"";
        appendEscaped(html, cleanText(object.name));
        html += "\"/>\n";
        return html;
    }

    // Kinds HTML cannot draw itself come as pictures, rendered at twice the CSS resolution.
    std::string rendered(const ReportObject& object) const {
        const QImage picture = renderObjectToImage(object, 96 * scale_ * 2);
        return image(object, box(object.rect), pngDataUri(picture));
    }

    std::string object(const ReportObject& object) const {
        if (const auto* text = std::get_if<TextObject>(&object.content))
            return textBox(object, text->text, text->style,
                           cssFill(text->fill) + cssFrame(text->frame, scale_));
        if (const auto* round = std::get_if<RoundRectObject>(&object.content)) {
            std::string css =
                cssFill(round->fill) + "border-radius:" + px(round->cornerRadius) + ";";
            // Unlike cssFrame, this sets no minimum width: an outline of 0 means no border.
            if (round->outline.width > 0)
                css += "border:" + formatCssNumber(round->outline.width * scale_) + "pt solid " +
                       cssColor(round->outline.color) + ";";
            return textBox(object, round->text, round->style, css);
        }
        // The local pointers in these tests hide the methods of the same name, so the calls have
        // to go through this.
        if (const auto* line = std::get_if<LineObject>(&object.content))
            return this->line(object, *line);
        if (const auto* shape = std::get_if<ShapeObject>(&object.content))
            return this->shape(object, *shape);
        if (const auto* picture = std::get_if<PictureObject>(&object.content))
            return this->picture(object, *picture);
        return rendered(object);
    }

    double scale_;
    double pixelsPerMm_;
};

// Both the pages and the separate navigator file use these rules. The page is positioned relative
// so that the absolute coordinates of its objects count from its corner, and it clips what sticks
// out. Border-box sizing keeps padding and borders within the width and height that box() writes.
const char* const kPositionedCss =
    "body{background:#d8d8d8;margin:0;padding:8px;font-family:sans-serif}"
    ".page{position:relative;background:#fff;margin:0 auto 12px auto;overflow:hidden;"
    "box-shadow:0 1px 4px #888}"
    ".page *{box-sizing:border-box}"
    ".o{position:absolute;overflow:hidden;margin:0}"
    ".t{display:flex;flex-direction:column;white-space:pre-wrap;overflow-wrap:break-word}"
    ".navigator{text-align:center;padding:4px;font-size:10pt}"
    ".navigator a{margin:0 4px}"
    ".wide a{display:block;margin:2px 0}";

// Links to every page; `target` names the file and frame they open in (empty: this file).
std::string navigator(std::size_t pages, const std::string& pagesUrl, bool frame, bool wide) {
    // Page numbers start at 1 to match the ids made by page(). With an empty pagesUrl a link is
    // just #page3 and stays in the same file. The target has to equal the name of the pages frame
    // in the frameset.
    std::string html = wide ? "<div class=\"navigator wide\">" : "<div class=\"navigator\">";
    for (std::size_t p = 1; p <= pages; ++p) {
        const std::string number = std::to_string(p);
        html += "<a href=\"" + pagesUrl + "#page" + number + "\"";
        if (frame)
            html += " target=\"pages\"";
        html += ">" + std::string(wide ? "Page " : "") + number + "</a>";
    }
    html += "</div>\n";
    return html;
}

std::filesystem::path besideWithSuffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path result = path;
    result.replace_filename(path.stem().string() + suffix + path.extension().string());
    return result;
}

} // namespace

void Html2Export::exportReport(const PreparedReport& report, const std::string& path) {
    const double scale = positiveOr(Scale, 1);
    const bool top = Navigator.Position.count(NavigatorPosition::Top) > 0;
    const bool bottom = Navigator.Position.count(NavigatorPosition::Bottom) > 0;
    const bool anyNavigator = top || bottom;
    // The frame setting counts only together with a top or bottom position; without one there is a
    // single file and no navigator.
    const bool inFrame = anyNavigator && Navigator.InFrame;
    const std::size_t pageCount = report.pages.size();

    StagedFiles files;
    const std::filesystem::path target(path);
    // With frames, the requested path belongs to the frameset, since that is the file to open, and
    // the pages move to a file beside it: report.html gives report_pages.html.
    const std::filesystem::path pagesPath = inFrame ? besideWithSuffix(target, "_pages") : target;
    StagedFile& pages = files.add(pagesPath);
    pages.write(documentStart(report.reportName, kPositionedCss));
    if (top && !inFrame)
        pages.write(navigator(pageCount, "", false, false));
    PositionedHtml writer(scale);
    for (std::size_t p = 0; p < pageCount; ++p)
        pages.write(writer.page(report.pages[p], p));
    if (bottom && !inFrame)
        pages.write(navigator(pageCount, "", false, false));
    pages.write(kDocumentEnd);

    if (inFrame) {
        const bool wide = Navigator.WideInFrame;
        const std::filesystem::path navPath = besideWithSuffix(target, "_nav");
        // Each reference from files.add is used only until the next add, so nothing here depends
        // on earlier references staying valid.
        StagedFile& nav = files.add(navPath);
        nav.write(documentStart(report.reportName, kPositionedCss));
        nav.write(navigator(pageCount, fileUrl(pagesPath), true, wide));
        nav.write(kDocumentEnd);

        const std::string navFrame = "<frame name=\"navigator\" src=\"" + fileUrl(navPath) + "\"/>";
        const std::string pagesFrame = "<frame name=\"pages\" src=\"" + fileUrl(pagesPath) + "\"/>";
        std::string frameset;
        // The wide form takes a left column of 160 pixels, whether top or bottom was chosen. When
        // the narrow form has both, the same navigator file is shown in two frames, which need
        // different names.
        if (wide)
            frameset = "<frameset cols=\"160,*\">" + navFrame + pagesFrame + "</frameset>";
        else if (top && bottom)
            frameset = "<frameset rows=\"36,*,36\">" + navFrame + pagesFrame +
                       "<frame name=\"navigator2\" src=\"" + fileUrl(navPath) + "\"/></frameset>";
        else if (top)
            frameset = "<frameset rows=\"36,*\">" + navFrame + pagesFrame + "</frameset>";
        else
            frameset = "<frameset rows=\"*,36\">" + pagesFrame + navFrame + "</frameset>";
        // The head is spelled out here because documentStart opens a body, and a frameset takes
        // the body's place.
        StagedFile& main = files.add(target);
        main.write("<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
                   "<meta charset=\"utf-8\"/>\n<title>" +
                   escaped(cleanText(report.reportName)) + "</title>\n</head>\n" + frameset +
                   "\n</html>\n");
    }
    // Committing waits until all the files have been written, so an exception on the way means
    // that none of them gets committed.
    files.commitAll();
}

// --- HtmlTableExport ------------------------------------------------------------------------

void HtmlTableExport::exportReport(const PreparedReport& report, const std::string& path) {
    StagedFile file(path);
    // Fixed layout makes the browser take column widths from the col elements instead of from the
    // text in the cells.
    file.write(documentStart(
        report.reportName, "table.page{border-collapse:collapse;table-layout:fixed;"
                           "page-break-after:always;margin-bottom:8mm}"
                           "table.page td{padding:0 0.5mm;overflow:hidden;white-space:pre-wrap}"));
    std::string html;
    for (std::size_t p = 0; p < report.pages.size(); ++p) {
        const std::vector<GridItem> items = gridItems(report.pages[p], true);
        const LayoutTable table = buildLayoutTable(items, kToleranceMm);
        html = "<table class=\"page\" id=\"page" + std::to_string(p + 1) + "\"";
        const int columns = table.columnCount();
        const int rows = table.rowCount();
        // A page without cells still writes a table with its id. Leaving here also matters because
        // the code below reads the first and last edges, which needs the edge lists to be filled.
        if (columns <= 0 || rows <= 0) {
            file.write(html + "><tr><td></td></tr></table>\n");
            continue;
        }
        const auto mm = [](double value) { return formatCssNumber(value) + "mm"; };
        // The margins move the table to where its content begins: column edges from 20 to 190 mm
        // give a width of 170mm and a left margin of 20mm.
        html += " style=\"width:" + mm(table.columnEdges.back() - table.columnEdges.front()) +
                ";margin-left:" + mm(table.columnEdges.front()) +
                ";margin-top:" + mm(table.rowEdges.front()) + "\">\n<colgroup>";
        for (int c = 0; c < columns; ++c)
            html += "<col style=\"width:" +
                    mm(table.columnEdges[static_cast<std::size_t>(c) + 1] -
                       table.columnEdges[static_cast<std::size_t>(c)]) +
                    "\"/>";
        html += "</colgroup>\n";
        // Which grid positions are covered by a spanning cell that starts elsewhere.
        std::vector<int> startAt(static_cast<std::size_t>(rows * columns), -1);
        // Both arrays run row by row, indexed by r * columns + c. With 4 columns, a cell at row 1,
        // column 1 that spans two columns marks 5 and 6 as covered, and startAt holds its number
        // at 5 alone.
        std::vector<bool> covered(static_cast<std::size_t>(rows * columns), false);
        for (std::size_t i = 0; i < table.cells.size(); ++i) {
            const LayoutCell& cell = table.cells[i];
            for (int r = cell.row; r < cell.row + cell.rowSpan; ++r) {
                for (int c = cell.column; c < cell.column + cell.columnSpan; ++c)
                    covered[static_cast<std::size_t>(r * columns + c)] = true;
            }
            startAt[static_cast<std::size_t>(cell.row * columns + cell.column)] =
                static_cast<int>(i);
        }
        for (int r = 0; r < rows; ++r) {
            html += "<tr style=\"height:" +
                    mm(table.rowEdges[static_cast<std::size_t>(r) + 1] -
                       table.rowEdges[static_cast<std::size_t>(r)]) +
                    "\">";
            for (int c = 0; c < columns; ++c) {
                const std::size_t at = static_cast<std::size_t>(r * columns + c);
                // A place where no cell starts has two cases. If a span covers it, nothing is
                // written, as an extra cell would push the rest of the row to the right. If it is
                // free, an empty cell holds the column.
                if (startAt[at] < 0) {
                    if (!covered[at])
                        html += "<td></td>";
                    continue;
                }
                const LayoutCell& cell = table.cells[static_cast<std::size_t>(startAt[at])];
                html += "<td";
                if (cell.rowSpan > 1)
                    html += " rowspan=\"" + std::to_string(cell.rowSpan) + "\"";
                if (cell.columnSpan > 1)
                    html += " colspan=\"" + std::to_string(cell.columnSpan) + "\"";
                const TextStyle& style = cell.item->style;
                html += " style=\"";
                appendEscaped(html, cssTextStyle(style, 1) +
                                        "vertical-align:" + cssVerticalAlign(style.vAlign) + ";" +
                                        cssFrame(cell.item->frame, 1) + cssFill(cell.item->fill) +
                                        (style.wordWrap ? "" : "white-space:pre;"));
                html += "\">";
                appendEscaped(html, cell.text);
                html += "</td>";
            }
            html += "</tr>\n";
        }
        html += "</table>\n";
        file.write(html);
    }
    file.write(kDocumentEnd);
    file.commit();
}

} // namespace engine
