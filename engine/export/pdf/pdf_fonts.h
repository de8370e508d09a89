// Fonts for our PDF writer: a report font resolves to the same font files that Qt draws with
// (its family, else the CJK fallback family for characters the family lacks); glyphs and
// advances are looked up once per character; at the end every used font file is embedded as a
// subset (HarfBuzz) in a CIDFontType2 font with Identity encoding and a ToUnicode map, so the
// text stays selectable and searchable.
#pragma once

#include "engine/core/template.h"

#include <QRawFont>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine::export_detail {

class PdfFile;

struct PdfGlyph {
    std::uint16_t gid = 0;
    std::uint16_t face = 0; // index into the font files
    float advance = 0;      // in ems
};

// Vertical metrics of a font file, in ems.
struct PdfFaceMetrics {
    double ascent = 0.8;
    double descent = 0.2;
    double leading = 0;
    double underlinePosition = 0.1; // below the baseline
    double lineThickness = 0.05;
};

// A report font as drawn: its main font file and the emphasis Qt adds when the file lacks it.
struct PdfFontChoice {
    std::uint16_t face = 0;
    bool syntheticBold = false;
    bool syntheticItalic = false;
};

class PdfFonts {
public:
    PdfFonts();
    ~PdfFonts();
    PdfFonts(const PdfFonts&) = delete;
    PdfFonts& operator=(const PdfFonts&) = delete;

    PdfFontChoice choose(const Font& font);
    // The glyph of `code` in `face`, else in the CJK fallback family, else the missing glyph.
    // Marks the glyph as used (for the subset and the ToUnicode map).
    PdfGlyph glyph(std::uint16_t face, char32_t code);
    const PdfFaceMetrics& metrics(std::uint16_t face) const;
    // Appends the name of the face in the page resources ("/F0").
    static void appendResourceName(std::string& out, std::uint16_t face);

    // Writes every used face; returns the entries of the resources' /Font dictionary.
    std::string writeFonts(PdfFile& file);

private:
    struct Face;
    std::uint16_t faceOf(const QRawFont& raw);
    PdfGlyph lookup(Face& face, std::uint16_t index, char32_t code);

    std::vector<std::unique_ptr<Face>> faces_;
    std::vector<std::pair<Font, PdfFontChoice>> choices_;
    int fallback_ = -1; // face of the CJK family, once needed
};

} // namespace engine::export_detail
