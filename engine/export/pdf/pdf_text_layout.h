// A text of a report object laid out for the PDF as the renderer lays it out (Qt's drawText
// with the same fonts, padding, line breaks and alignment), apart from writing it: layOutText
// places the glyphs and lines, appendTextOperators turns the result into content operators.
// Keeping them apart lets tests hold the line breaks against the renderer's measured heights.
#pragma once

#include "engine/core/template.h"
#include "engine/export/pdf/pdf_fonts.h"

#include <string>
#include <string_view>
#include <vector>

namespace engine::export_detail {

// One laid-out text: its glyphs with their places and the lines they form, in mm.
struct TextBox {
    struct Glyph {
        PdfGlyph glyph;
        double x = 0; // from the line's start
        bool space = false;
    };
    struct Line {
        std::size_t begin = 0, end = 0; // glyph range, trailing spaces excluded from `width`
        double width = 0;
        bool wrapped = false; // ended by word wrap, not by a line end
        double x = 0, baseline = 0;
    };
    std::vector<Glyph> glyphs;
    std::vector<Line> lines; // none: nothing to draw
    PdfFontChoice choice;
    double size = 0;        // font size in mm
    double height = 0;      // of the lines, the leading between them included
    Rect box;               // the object's box, the clip of a text that overflows it
    bool overflows = false; // some glyph lies outside the box
    Color color;
    bool underline = false;
    double underlineOffset = 0; // below the baseline, in mm
    double lineThickness = 0;   // of the underline, in mm
};

// Lays `text` out in `box` less `padding` on each side as Qt's painter does for
// drawText(rect, flags, text): lines break at line ends and, with word wrap, between words and
// ideographs; lines are ascent + descent high with the font's leading between them; the block
// is aligned in the box as a whole and each line on its own; lines below a full box are not
// laid out. `layout` is overwritten (its room is reused). Marks the glyphs as used in `fonts`.
void layOutText(std::string_view text, const TextStyle& style, const Rect& box, double padding,
                PdfFonts& fonts, TextBox& layout);
TextBox layOutText(std::string_view text, const TextStyle& style, const Rect& box, double padding,
                   PdfFonts& fonts);

// Appends the content operators that draw `layout` (clipped to its box when it overflows);
// `invisible` text is only there to be found and copied.
void appendTextOperators(const TextBox& layout, std::string& out, bool invisible = false);

} // namespace engine::export_detail
