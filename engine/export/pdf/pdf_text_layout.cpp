/*
 * Breaks text into lines of positioned glyphs inside a box, then writes that layout as PDF text
 * operators. layOutText first builds lines with glyph positions counted from the line's start and
 * baselines counted from the text's top, then aligns them once the total height is known, widening
 * spaces for justified lines. appendTextOperators reads only the finished TextBox, so layout has
 * to come first, and a box left without lines draws nothing. Lengths are in millimetres with y
 * growing downward.
 */
#include "engine/export/pdf/pdf_text_layout.h"

#include "engine/core/utf8.h"
#include "engine/export/pdf/pdf_operators_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace engine::export_detail {

namespace {

// Slant of the oblique that Qt makes of an upright face.
constexpr double kSyntheticSlant = 0.2;

// The ranges also take in kana, Hangul and full-width punctuation, so a caller looking for line
// breaks must still ask closesLine and opensLine about the marks among them.
bool isIdeographic(char32_t code) {
    return (code >= 0x2E80 && code <= 0x9FFF) || (code >= 0xAC00 && code <= 0xD7AF) ||
           (code >= 0xF900 && code <= 0xFAFF) || (code >= 0xFF00 && code <= 0xFFEF) ||
           (code >= 0x20000 && code <= 0x3FFFF);
}

// Punctuation that must not start a line (a break before it is not allowed).
bool closesLine(char32_t code) {
    static constexpr char32_t kClosing[] = {U'，', U'。', U'、', U'；', U'：', U'？', U'！', U'）',
                                            U'》', U'」', U'』', U'】', U'〕', U'…',  U'·',  U',',
                                            U'.',  U';',  U':',  U'?',  U'!',  U')',  U']',  U'}'};
    return std::find(std::begin(kClosing), std::end(kClosing), code) != std::end(kClosing);
}

// Punctuation that must not end a line.
bool opensLine(char32_t code) {
    static constexpr char32_t kOpening[] = {U'（', U'《', U'「', U'『', U'【', U'〔',
                                            U'(',  U'[',  U'{',  U'¥',  U'$'};
    return std::find(std::begin(kOpening), std::end(kOpening), code) != std::end(kOpening);
}

// Widens the spaces of a wrapped line so that it fills the width, as Qt justifies (the last
// line of a paragraph stays as it is; a line without spaces too).
void justify(TextBox& layout, std::size_t lineIndex, double width) {
    TextBox::Line& line = layout.lines[lineIndex];
    std::size_t last = line.end;
    // Trailing spaces don't count as gaps; widening them would leave the last word short of the
    // right edge.
    while (last > line.begin && layout.glyphs[last - 1].space)
        --last;
    std::size_t spaces = 0;
    for (std::size_t g = line.begin; g < last; ++g)
        spaces += layout.glyphs[g].space ? 1 : 0;
    const double extra = width - line.width;
    if (spaces == 0 || extra <= 0)
        return;
    // Each glyph moves by the sum of the gaps widened before it. With 6 mm to spare and 3 spaces,
    // the words after them move by 2, 4 and 6 mm.
    double shift = 0;
    for (std::size_t g = line.begin; g < line.end; ++g) {
        layout.glyphs[g].x += shift;
        if (layout.glyphs[g].space && g < last)
            shift += extra / static_cast<double>(spaces);
    }
    line.width = width;
}

} // namespace

void layOutText(std::string_view text, const TextStyle& style, const Rect& box, double padding,
                PdfFonts& fonts, TextBox& layout) {
    // A reused layout must lose its old lines before the early returns below, or the previous text
    // would be drawn again.
    layout.glyphs.clear();
    layout.lines.clear();
    layout.box = box;
    layout.overflows = false;
    if (text.empty())
        return;
    const double innerX = box.x + padding, innerY = box.y + padding;
    const double innerWidth = box.width - 2 * padding, innerHeight = box.height - 2 * padding;
    if (innerWidth <= 0 || innerHeight <= 0)
        return;
    const PdfFontChoice choice = fonts.choose(style.font);
    const PdfFaceMetrics& metrics = fonts.metrics(choice.face);
    const double size = (style.font.size > 0 ? style.font.size : 10.0) * kMmPerPoint;
    const double ascent = metrics.ascent * size, descent = metrics.descent * size;
    const double leading = std::max(0.0, metrics.leading * size);
    // An infinite width makes the wrap test below fail for every glyph, so without word wrap only
    // line separators in the text end a line.
    const double wrapWidth = style.wordWrap ? innerWidth : std::numeric_limits<double>::infinity();

    thread_local std::u32string codes;
    codes.clear();
    for (std::size_t at = 0; at < text.size();)
        codes += nextUtf8(text, at);

    // Lines and their glyphs.
    double height = -leading;
    // Starts one leading below zero because every line adds leading first, which cancels out for
    // the first. With ascent 3, descent 1 and leading 0.5, two lines get baselines 3 and 7.5 and a
    // height of 8.5.
    std::size_t i = 0;
    bool full = false;
    // The test includes the end of the text so that a final newline still yields an empty last
    // line: "a\n" gives two lines.
    while (i <= codes.size() && !full) {
        TextBox::Line line;
        line.begin = layout.glyphs.size();
        double x = 0;
        std::size_t breakCode = std::string::npos; // last break opportunity (code index)
        std::size_t breakGlyph = 0;
        double widthAtBreak = 0;
        while (i < codes.size() && codes[i] != U'\n' && codes[i] != 0x2028) {
            char32_t code = codes[i];
            if (code == U'\t' || code == U'\r')
                code = U' ';
            const bool space = code == U' ';
            // A break is allowed before this code after a space, or around ideographs.
            if (i > 0 && layout.glyphs.size() > line.begin) {
                const char32_t before = codes[i - 1];
                // After a space a break is allowed whatever follows; the punctuation rules only
                // restrict breaks next to ideographs. No break is recorded before a line's first
                // glyph, so a wrapped line keeps at least one glyph and the loop moves on.
                if (!space && (before == U' ' || ((isIdeographic(code) || isIdeographic(before)) &&
                                                  !closesLine(code) && !opensLine(before)))) {
                    breakCode = i;
                    breakGlyph = layout.glyphs.size();
                    widthAtBreak = x;
                }
            }
            const PdfGlyph glyph = fonts.glyph(choice.face, code);
            const double advance = glyph.advance * size;
            // Spaces may run past the edge without wrapping. With a width of 10 and advances of 2,
            // "aaa bbb" overflows at its second b: the layout returns to the 4 glyphs before the
            // first b, and that b starts the next line. A word without an earlier break stays
            // whole and sticks out.
            if (!space && x + advance > wrapWidth && breakCode != std::string::npos) {
                // Move the last word to the next line.
                layout.glyphs.resize(breakGlyph);
                i = breakCode;
                x = widthAtBreak;
                line.wrapped = true;
                break;
            }
            layout.glyphs.push_back({glyph, x, space});
            x += advance;
            ++i;
        }
        line.end = layout.glyphs.size();
        // The width without trailing spaces.
        std::size_t last = line.end;
        while (last > line.begin && layout.glyphs[last - 1].space)
            --last;
        line.width = last > line.begin
                         ? layout.glyphs[last - 1].x + layout.glyphs[last - 1].glyph.advance * size
                         : 0;
        height += leading;
        line.baseline = height + ascent;
        height += ascent + descent;
        layout.lines.push_back(line);
        if (i >= codes.size())
            break;
        // Only a separator is skipped. After a wrap, i already stands on the next line's first
        // code, which must be kept.
        if (codes[i] == U'\n' || codes[i] == 0x2028)
            ++i;
        // The line that reaches the bottom is kept and the rest is not laid out, so the height
        // covers only the lines made, not necessarily the whole text.
        full = height >= innerHeight;
    }

    double yOffset = 0;
    if (style.vAlign == VAlign::Bottom)
        yOffset = innerHeight - height;
    else if (style.vAlign == VAlign::Center)
        yOffset = (innerHeight - height) / 2;
    // Text may reach into the padding without counting as overflowing; only crossing the outer box
    // does, at the top for bottom or centre alignment as well.
    bool overflows = yOffset < -padding || height + yOffset > innerHeight + padding;
    for (std::size_t l = 0; l < layout.lines.size(); ++l) {
        TextBox::Line& line = layout.lines[l];
        double xOffset = 0;
        if (style.hAlign == HAlign::Right)
            xOffset = innerWidth - line.width;
        else if (style.hAlign == HAlign::Center)
            xOffset = (innerWidth - line.width) / 2;
        line.x = innerX + xOffset;
        line.baseline += innerY + yOffset;
        // Must run before the right end is measured below, since it moves the glyphs. Lines ended
        // by a newline or the end of the text are not marked wrapped and keep their natural
        // spacing.
        if (style.hAlign == HAlign::Justify && line.wrapped)
            justify(layout, l, innerWidth);
        const double end =
            line.x + (line.end > line.begin ? layout.glyphs[line.end - 1].x +
                                                  layout.glyphs[line.end - 1].glyph.advance * size
                                            : 0);
        overflows = overflows || line.x < box.x || end > box.x + box.width;
    }

    layout.choice = choice;
    layout.size = size;
    layout.height = height;
    layout.overflows = overflows;
    layout.color = style.color;
    layout.underline = style.font.underline;
    layout.underlineOffset = metrics.underlinePosition * size;
    layout.lineThickness = metrics.lineThickness * size;
}

TextBox layOutText(std::string_view text, const TextStyle& style, const Rect& box, double padding,
                   PdfFonts& fonts) {
    TextBox layout;
    layOutText(text, style, box, padding, fonts, layout);
    return layout;
}

void appendTextOperators(const TextBox& layout, std::string& out, bool invisible) {
    if (layout.lines.empty())
        return;
    const PdfFontChoice& choice = layout.choice;
    const double size = layout.size;
    const Rect& box = layout.box;
    const bool overflows = layout.overflows;
    // The text render mode is graphics state: emboldened and invisible text restore it.
    const bool saveState = overflows || invisible || choice.syntheticBold;
    if (saveState)
        out += "q ";
    // The clip lasts until the closing Q, which is why overflowing text saves the state.
    if (overflows && !invisible)
        appendRect(out, box.x, box.y, box.width, box.height, "W n");
    out += "BT\n";
    if (invisible) {
        out += "3 Tr\n";
    } else {
        appendColor(out, layout.color, "rg");
        if (choice.syntheticBold) {
            appendColor(out, layout.color, "RG");
            appendNumber(out, size / 24);
            out += " w 2 Tr\n";
        }
    }
    // No 16-bit face number equals -1, so the first run always selects its font; later runs do so
    // only when the face changes.
    int currentFace = -1;
    const char* const hex = "0123456789ABCDEF";
    for (const TextBox::Line& line : layout.lines) {
        std::size_t g = line.begin;
        while (g < line.end) {
            const std::uint16_t face = layout.glyphs[g].glyph.face;
            if (face != currentFace) {
                PdfFonts::appendResourceName(out, face);
                out += ' ';
                appendNumber(out, size);
                out += " Tf\n";
                currentFace = face;
            }
            // The matrix flips the glyphs upright again, as y grows downward here, and its third
            // number slants them for a synthetic italic.
            out += "1 0 ";
            appendNumber(out, choice.syntheticItalic ? kSyntheticSlant : 0.0);
            out += " -1 ";
            appendPoint(out, line.x + layout.glyphs[g].x, line.baseline, "Tm");
            out += '<';
            // A run ends at another face or where a glyph is not at the pen's place (spaces
            // widened by justification).
            for (double pen = layout.glyphs[g].x;
                 g < line.end && layout.glyphs[g].glyph.face == face &&
                 std::fabs(layout.glyphs[g].x - pen) < 1e-6;
                 ++g) {
                pen += layout.glyphs[g].glyph.advance * size;
                const unsigned gid = layout.glyphs[g].glyph.gid;
                // Four hex digits per glyph, so id 0x1A3 becomes 01A3. The id must fit 16 bits, or
                // the first lookup would leave the digit table.
                out += hex[gid >> 12];
                out += hex[(gid >> 8) & 0xF];
                out += hex[(gid >> 4) & 0xF];
                out += hex[gid & 0xF];
            }
            out += "> Tj\n";
        }
    }
    out += "ET\n";
    // Drawn after ET because PDF allows no path operators inside a text object. The line's width
    // leaves out trailing spaces, so they are not underlined.
    if (layout.underline && !invisible) {
        appendNumber(out, layout.lineThickness);
        out += " w 0 J\n";
        appendColor(out, layout.color, "RG");
        for (const TextBox::Line& line : layout.lines) {
            const double y = line.baseline + layout.underlineOffset;
            appendPoint(out, line.x, y, "m");
            appendPoint(out, line.x + line.width, y, "l S");
        }
    }
    if (saveState)
        out += "Q\n";
}

} // namespace engine::export_detail
