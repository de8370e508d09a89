// The two RTF writers: RtfExport (each page's text grid as table rows) and RtfAdvExport (each
// object in a frame at its place). Texts are escaped to 7-bit RTF with \uN for non-ASCII.
#include "engine/export/formats/export_filters.h"
#include "engine/export/grid/page_grid.h"
#include "engine/export/staged_file.h"
#include "engine/render/page_renderer.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <map>
#include <variant>

namespace engine {

using namespace export_detail;

namespace {

// Builds the whole document body as RTF text in memory and writes the file only at the end. While
// the body grows, RtfTables hands out numbers for the fonts and colours it meets. The header that
// lists them must come first in the file, so writeDocument can run only once the body is complete.
// Both writers start each page as its own section, then add either table rows or positioned
// frames, with lengths in millimetres turned into twips, 1440 to the inch.
constexpr double kTwipsPerMm = 1440 / 25.4;
// Objects other than texts go into the document as pictures at this resolution.
constexpr double kPictureDpi = 150;

long twips(double mm) {
    return std::lround(mm * kTwipsPerMm);
}

// Text (clean UTF-8) as RTF: control characters escaped, non-ASCII as \uN? (UTF-16 units,
// signed), line breaks as \line.
void appendRtfText(std::string& out, std::string_view text) {
    for (char32_t c : toUtf32(text)) {
        if (c == U'\\' || c == U'{' || c == U'}') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == U'\n') {
            out += "\\line ";
        } else if (c == U'\t') {
            out += "\\tab ";
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            auto unit = [&](unsigned value) {
                out += "\\u" + std::to_string(static_cast<int>(static_cast<std::int16_t>(value))) +
                       "?";
            };
            if (c < 0x10000) {
                unit(static_cast<unsigned>(c));
            } else {
                const char32_t v = c - 0x10000;
                unit(0xD800 + static_cast<unsigned>(v >> 10));
                unit(0xDC00 + static_cast<unsigned>(v & 0x3FF));
            }
        }
    }
}

// The font and colour tables, filled while the body is written.
class RtfTables {
public:
    int font(const std::string& family) {
        const std::string clean = cleanText(family);
        // The size is read before the entry goes in, so numbers run from 0 in the order of first
        // use, and a known family gets its old number back.
        auto [it, added] = fonts_.try_emplace(clean, static_cast<int>(fonts_.size()));
        if (added)
            fontOrder_.push_back(clean);
        return it->second;
    }

    // Index into the colour table; 0 is the automatic colour.
    int color(const Color& color) {
        const std::uint32_t key = (static_cast<std::uint32_t>(color.red) << 16) |
                                  (static_cast<std::uint32_t>(color.green) << 8) | color.blue;
        auto [it, added] = colors_.try_emplace(key, static_cast<int>(colors_.size()) + 1);
        if (added)
            colorOrder_.push_back(color);
        return it->second;
    }

    // Call this only after the body is built, since a font or colour met later would be missing
    // from the tables.
    std::string header() const {
        std::string out = "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0\n{\\fonttbl";
        for (std::size_t i = 0; i < fontOrder_.size(); ++i) {
            const std::string& name = fontOrder_[i];
            const bool ascii = std::all_of(name.begin(), name.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x80;
            });
            out += "{\\f" + std::to_string(i) + "\\fnil\\fcharset" + (ascii ? "0 " : "134 ");
            appendRtfText(out, name);
            out += ";}";
        }
        // The lone semicolon is the empty entry 0, the automatic colour; it is why color() hands
        // out numbers from 1.
        out += "}\n{\\colortbl;";
        for (const Color& c : colorOrder_)
            out += "\\red" + std::to_string(c.red) + "\\green" + std::to_string(c.green) +
                   "\\blue" + std::to_string(c.blue) + ";";
        out += "}\n";
        return out;
    }

private:
    std::map<std::string, int> fonts_;
    // The map sorts by name, so this list keeps the order of numbering: entry i is font i.
    // colorOrder_ does the same, shifted by one.
    std::vector<std::string> fontOrder_;
    std::map<std::uint32_t, int> colors_;
    std::vector<Color> colorOrder_;
};

const char* paragraphAlign(HAlign align) {
    switch (align) {
    case HAlign::Center:
        return "\\qc";
    case HAlign::Right:
        return "\\qr";
    case HAlign::Justify:
        return "\\qj";
    default:
        return "\\ql";
    }
}

// A formatted run: {\fN\fsN\b\i\ul\cfN text}.
std::string textRun(const std::string& text, const TextStyle& style, RtfTables& tables) {
    // RTF font sizes are in half points, so 10.5 pt gives \fs21. Building a run also enters its
    // font and colour in the tables.
    std::string out = "{\\f" + std::to_string(tables.font(style.font.family)) + "\\fs" +
                      std::to_string(std::max(1L, std::lround(style.font.size * 2)));
    if (style.font.bold)
        out += "\\b";
    if (style.font.italic)
        out += "\\i";
    if (style.font.underline)
        out += "\\ul";
    // The space ends the control word; without it, a text such as 2024 would run on into the
    // colour number.
    out += "\\cf" + std::to_string(tables.color(style.color)) + " ";
    appendRtfText(out, text);
    out += "}";
    return out;
}

// Border control words of the frame's sides; `prefix` is "\\clbrdr" for cells, "\\brdr" for
// paragraphs and frames.
std::string borders(const Frame& frame, const char* prefix, RtfTables& tables) {
    if (!frame.any())
        return {};
    // Widths are in twips, 20 to the point, held between 1 and 75: 0.5 pt gives 10, while 5 pt
    // would give 100 and is cut to 75.
    const std::string line = "\\brdrs\\brdrw" +
                             std::to_string(std::clamp(std::lround(frame.width * 20), 1L, 75L)) +
                             "\\brdrcf" + std::to_string(tables.color(frame.color));
    std::string out;
    const std::pair<bool, const char*> sides[] = {
        {frame.top, "t"}, {frame.left, "l"}, {frame.bottom, "b"}, {frame.right, "r"}};
    for (const auto& [on, side] : sides) {
        if (on)
            out += std::string(prefix) + side + line;
    }
    return out;
}

// Starts the section of a page: its paper, orientation and margins.
std::string sectionStart(const PreparedPage& page, bool first) {
    const QSizeF size = pageSizeMm(page.setup);
    const Margins& m = page.setup.margins;
    // \sect closes the section before, so the first page goes without it; otherwise the document
    // would begin with an empty section.
    std::string out = first ? "\\sectd" : "\\sect\\sectd\\sbkpage";
    out += "\\pgwsxn" + std::to_string(twips(size.width())) + "\\pghsxn" +
           std::to_string(twips(size.height())) + "\\marglsxn" + std::to_string(twips(m.left)) +
           "\\margrsxn" + std::to_string(twips(m.right)) + "\\margtsxn" +
           std::to_string(twips(m.top)) + "\\margbsxn" + std::to_string(twips(m.bottom));
    if (page.setup.orientation == Orientation::Landscape)
        out += "\\lndscpsxn";
    return out + "\n";
}

void writeDocument(StagedFile& file, const RtfTables& tables, const std::string& title,
                   const std::string& body) {
    file.write(tables.header());
    std::string info = "{\\info{\\title ";
    appendRtfText(info, cleanText(title));
    info += "}}\n";
    file.write(info);
    file.write(body);
    file.write("}\n");
}

} // namespace

// --- RtfExport ------------------------------------------------------------------------------

void RtfExport::exportReport(const PreparedReport& report, const std::string& path) {
    const double toleranceX = kToleranceMm / positiveOr(ScaleX, 1);
    const double toleranceY = kToleranceMm / positiveOr(ScaleY, 1);
    RtfTables tables;
    // The default family is entered first so that it becomes font 0, the one that \deff0 in the
    // header names.
    tables.font(Font{}.family);
    std::string body;
    for (std::size_t p = 0; p < report.pages.size(); ++p) {
        const PreparedPage& page = report.pages[p];
        body += sectionStart(page, p == 0);
        const std::vector<GridItem> items = gridItems(page);
        const TextGrid grid = buildTextGrid(items, toleranceX, toleranceY);
        if (grid.rows.empty()) {
            body += "\\pard\\plain\\par\n";
            continue;
        }
        const double left = page.setup.margins.left;
        // Space from the top margin to the first row.
        const double gap = grid.rowTops.front() - page.setup.margins.top;
        // A tiny paragraph pushes the table down. The minus sign sets the line height exactly,
        // whatever the font: a gap of 10 mm becomes \sl-567. Gaps up to 0.5 mm are ignored.
        if (gap > 0.5)
            body += "\\pard\\plain\\sl-" + std::to_string(twips(gap)) + "\\slmult0\\fs2\\par\n";
        // A column reaches to the next column, the last one to its widest text's right edge.
        const std::size_t columns = grid.columnLefts.size();
        std::vector<double> rights(columns);
        for (std::size_t c = 0; c < columns; ++c)
            rights[c] = c + 1 < columns ? grid.columnLefts[c + 1] : grid.columnLefts[c] + 5;
        // With column lefts at 10, 60 and 120 mm, the first two columns end at 60 and 120. The
        // last starts out ending at 125, and a text at 120 that is 40 mm wide moves its end to
        // 160.
        for (const GridItem& item : items) {
            if (!item.text.empty() && clusterIndex(grid.columnLefts, item.rect.x) + 1 == columns)
                rights[columns - 1] = std::max(rights[columns - 1], item.rect.x + item.rect.width);
        }
        for (std::size_t r = 0; r < grid.rows.size(); ++r) {
            double height = 0;
            for (const TextCell& cell : grid.rows[r]) {
                if (cell.item)
                    height = std::max(height, cell.item->rect.height);
            }
            // A row reaches down to the top of the next, which keeps the rows at their places; the
            // last has no next row and keeps the height of its tallest item.
            if (r + 1 < grid.rows.size())
                height = grid.rowTops[r + 1] - grid.rowTops[r];
            // Grid positions count from the page's edge but table positions from the left margin,
            // so the margin is taken off: a first column at 25 mm with a margin of 20 gives 283
            // twips.
            body += "\\trowd\\trgaph28\\trleft" +
                    std::to_string(twips(grid.columnLefts[0] - left)) + "\\trrh" +
                    std::to_string(twips(height));
            for (std::size_t c = 0; c < columns; ++c) {
                const GridItem* item = grid.rows[r][c].item;
                if (item) {
                    body += item->style.vAlign == VAlign::Center   ? "\\clvertalc"
                            : item->style.vAlign == VAlign::Bottom ? "\\clvertalb"
                                                                   : "\\clvertalt";
                    body += borders(item->frame, "\\clbrdr", tables);
                    if (item->fill)
                        body += "\\clcbpat" + std::to_string(tables.color(*item->fill));
                }
                body += "\\cellx" + std::to_string(twips(rights[c] - left));
            }
            body += "\n";
            // RTF wants the cell definitions of a row before the contents, so the columns are
            // walked twice. Both loops must cover the same columns, as each \cellx needs its
            // \cell.
            for (std::size_t c = 0; c < columns; ++c) {
                const TextCell& cell = grid.rows[r][c];
                body += "\\pard\\plain\\intbl";
                if (cell.item) {
                    body += paragraphAlign(cell.item->style.hAlign);
                    body += textRun(cell.text, cell.item->style, tables);
                }
                body += "\\cell\n";
            }
            body += "\\row\n";
        }
        body += "\\pard\\plain\n";
    }
    StagedFile file(path);
    writeDocument(file, tables, report.reportName, body);
    file.commit();
}

// --- RtfAdvExport ---------------------------------------------------------------------------

namespace {

std::string framePosition(const Rect& rect) {
    // Positions are measured from the paper's edges, so margins play no part. The minus sign makes
    // the height exact rather than a minimum, and sizes stay at 1 or more because 0 would mean
    // automatic.
    return "\\phpg\\pvpg\\posx" + std::to_string(twips(rect.x)) + "\\posy" +
           std::to_string(twips(rect.y)) + "\\absw" +
           std::to_string(std::max(1L, twips(rect.width))) + "\\absh-" +
           std::to_string(std::max(1L, twips(rect.height)));
}

std::string textFrame(const Rect& rect, const std::string& text, const TextStyle& style,
                      const Frame& frame, const Fill& fill, RtfTables& tables) {
    // The braces keep the frame's place, borders and shading to this one paragraph.
    std::string out = "{\\pard\\plain" + framePosition(rect) + paragraphAlign(style.hAlign);
    out += borders(frame, "\\brdr", tables);
    if (fill)
        out += "\\cbpat" + std::to_string(tables.color(*fill));
    out += textRun(text, style, tables);
    out += "\\par}\n";
    return out;
}

// Other kinds: a PNG picture of the object, a millimetre larger on every side so that lines on
// the box's edges stay whole.
std::string pictureFrame(const ReportObject& object) {
    constexpr double kMarginMm = 1;
    const QImage image = renderObjectToImage(object, kPictureDpi, kMarginMm);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    Rect rect = object.rect;
    rect.x -= kMarginMm;
    rect.y -= kMarginMm;
    rect.width += 2 * kMarginMm;
    rect.height += 2 * kMarginMm;
    std::string out = "{\\pard\\plain" + framePosition(rect) + "{\\pict\\pngblip\\picw" +
                      std::to_string(image.width()) + "\\pich" + std::to_string(image.height()) +
                      "\\picwgoal" + std::to_string(twips(rect.width)) + "\\pichgoal" +
                      std::to_string(twips(rect.height)) + "\n";
    const QByteArray hex = png.toHex();
    // Lines hold 128 hex digits, which is 64 bytes; the last one may be shorter. RTF readers
    // ignore the line breaks between them.
    for (qsizetype i = 0; i < hex.size(); i += 128) {
        out.append(hex.constData() + i,
                   static_cast<std::size_t>(std::min<qsizetype>(128, hex.size() - i)));
        out += '\n';
    }
    out += "}\\par}\n";
    return out;
}

} // namespace

void RtfAdvExport::exportReport(const PreparedReport& report, const std::string& path) {
    RtfTables tables;
    tables.font(Font{}.family);
    std::string body;
    for (std::size_t p = 0; p < report.pages.size(); ++p) {
        const PreparedPage& page = report.pages[p];
        body += sectionStart(page, p == 0);
        for (const ReportObject& object : page.objects) {
            if (const auto* text = std::get_if<TextObject>(&object.content))
                body += textFrame(object.rect, cleanText(text->text), text->style, text->frame,
                                  text->fill, tables);
            else
                body += pictureFrame(object);
        }
        // The frames hang on the page's one ordinary paragraph.
        body += "\\pard\\plain\\par\n";
    }
    StagedFile file(path);
    writeDocument(file, tables, report.reportName, body);
    file.commit();
}

} // namespace engine
