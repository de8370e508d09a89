/*
 * Chooses a face for a requested font, maps characters to glyphs, and writes an embedded subset of
 * each valid face that was used. A choice yields a face index, which glyph lookups take together
 * with a character; a character the face lacks may come back from a fallback face instead. Each
 * lookup also notes the glyph in the face that owns it, and those notes are the only input to the
 * subset, the width list and the text mapping. The fonts must therefore be written after the last
 * lookup, while page content can use the glyph numbers earlier because subsetting keeps them.
 */
#include "engine/export/pdf/pdf_fonts.h"

#include "engine/core/error.h"
#include "engine/core/fonts.h"
#include "engine/export/pdf/pdf_file.h"

#include <QFont>
#include <array>
#include <cmath>
#include <hb-subset.h>
#include <hb.h>

namespace engine::export_detail {

namespace {

// Glyph metrics are read at this pixel size and divided by it: ems with plenty of precision.
constexpr double kEmPixels = 1000;

struct BlobDeleter {
    void operator()(hb_blob_t* blob) const { hb_blob_destroy(blob); }
};
struct FaceDeleter {
    void operator()(hb_face_t* face) const { hb_face_destroy(face); }
};
struct InputDeleter {
    void operator()(hb_subset_input_t* input) const { hb_subset_input_destroy(input); }
};

// HarfBuzz reads the font's tables through Qt, which holds the font file open. Each table is
// read once (HarfBuzz asks for some several times) and lent to HarfBuzz without a copy; the
// tables live until the subset is made.
struct FontTables {
    const QRawFont* raw = nullptr;
    // Filled on first request, empty results included, so a missing table is not fetched again.
    // Map nodes never move, so bytes already lent out stay where they are as more tables are
    // added.
    std::map<hb_tag_t, QByteArray> read;
};

hb_blob_t* tableFromRawFont(hb_face_t*, hb_tag_t tag, void* userData) {
    if (tag == 0)
        return nullptr; // the whole file: not available, tables are enough
    auto* tables = static_cast<FontTables*>(userData);
    auto found = tables->read.find(tag);
    if (found == tables->read.end()) {
        // The tag is written as four characters without a terminator; the QByteArray made from it
        // below supplies the zero that a C string needs.
        char name[4];
        hb_tag_to_string(tag, name);
        found = tables->read.emplace(tag, tables->raw->fontTable(QByteArray(name, 4).constData()))
                    .first;
    }
    if (found->second.isEmpty())
        return nullptr;
    // No destroy callback is given because the bytes still belong to `read`; the blob only points
    // at them.
    return hb_blob_create(found->second.constData(), static_cast<unsigned>(found->second.size()),
                          HB_MEMORY_MODE_READONLY, nullptr, nullptr);
}

// Font tables are big-endian: bytes 03 E8 give 1000. Reading past the end gives 0, so a missing or
// short table needs no check by the caller.
std::uint16_t readUint16(const QByteArray& table, int at) {
    if (at + 2 > table.size())
        return 0;
    return static_cast<std::uint16_t>((static_cast<unsigned char>(table[at]) << 8) |
                                      static_cast<unsigned char>(table[at + 1]));
}

// The PostScript-style name: the family without spaces, the style when it is not regular.
std::string postscriptName(const QRawFont& raw) {
    // The result goes unescaped into PDF names, so spaces, control characters, non-ASCII
    // characters and the delimiters listed here are left out. "Noto Sans" with style "Regular"
    // becomes "NotoSans-Regular", then "NotoSans".
    std::string name;
    for (QChar c : raw.familyName() + QLatin1Char('-') + raw.styleName()) {
        if (c.unicode() > 32 && c.unicode() < 127 && c != QLatin1Char('(') &&
            c != QLatin1Char(')') && c != QLatin1Char('/') && c != QLatin1Char('[') &&
            c != QLatin1Char(']') && c != QLatin1Char('<') && c != QLatin1Char('>') &&
            c != QLatin1Char('%') && c != QLatin1Char('#'))
            name += static_cast<char>(c.unicode());
    }
    const std::string regular = "-Regular";
    if (name.size() > regular.size() && name.ends_with(regular))
        name.resize(name.size() - regular.size());
    // An empty style leaves the joining hyphen at the end. If the family had no usable character
    // either, nothing remains and the name falls back to "Font".
    if (!name.empty() && name.back() == '-')
        name.pop_back();
    return name.empty() ? std::string("Font") : name;
}

// Exactly four digits, highest first and zero-padded: 0x41 gives 0041. Bits above the low sixteen
// are ignored.
void appendHex4(std::string& out, unsigned value) {
    static const char kHex[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(value >> shift) & 0xF];
}

void appendUtf16Hex(std::string& out, char32_t code) {
    // Characters beyond the 16-bit range become a surrogate pair: U+1F600 less 0x10000 is 0xF600,
    // whose upper bits 0x3D and lower ten bits 0x200 give D83D DE00.
    if (code >= 0x10000) {
        code -= 0x10000;
        appendHex4(out, 0xD800 + (code >> 10));
        appendHex4(out, 0xDC00 + (code & 0x3FF));
    } else {
        appendHex4(out, code);
    }
}

} // namespace

// One font file at one index. `ascii` and `others` cache the answers for characters asked of this
// face, which may be glyphs of the fallback face; `used` holds only glyphs that belong to this
// face.
struct PdfFonts::Face {
    QRawFont raw;
    std::string name;
    PdfFaceMetrics metrics;
    std::array<PdfGlyph, 128> ascii{};
    // Kept apart from the glyphs because glyph 0, the answer for a character found nowhere, is a
    // valid cached result too.
    std::array<bool, 128> asciiKnown{};
    std::unordered_map<char32_t, PdfGlyph> others;
    // Used glyphs: their advance (ems) and the character they show.
    std::map<std::uint16_t, std::pair<float, char32_t>> used;
};

PdfFonts::PdfFonts() = default;
// Defined here because destroying the faces needs the complete Face type.
PdfFonts::~PdfFonts() = default;

// Faces are told apart by family and style name alone, so the same font at two sizes shares one
// index and one subset. Faces are only appended, which keeps the indexes handed out valid.
std::uint16_t PdfFonts::faceOf(const QRawFont& raw) {
    for (std::size_t i = 0; i < faces_.size(); ++i) {
        if (faces_[i]->raw.familyName() == raw.familyName() &&
            faces_[i]->raw.styleName() == raw.styleName())
            return static_cast<std::uint16_t>(i);
    }
    auto face = std::make_unique<Face>();
    face->raw = raw;
    face->raw.setPixelSize(kEmPixels);
    face->name = postscriptName(raw);
    PdfFaceMetrics& m = face->metrics;
    // A font that did not load keeps the default metrics.
    if (face->raw.isValid()) {
        m.ascent = face->raw.ascent() / kEmPixels;
        m.descent = face->raw.descent() / kEmPixels;
        m.leading = face->raw.leading() / kEmPixels;
        m.underlinePosition = face->raw.underlinePosition() / kEmPixels;
        // The floor of 0.02 em keeps lines visible for a font that reports a zero or tiny
        // thickness.
        m.lineThickness = std::max(0.02, face->raw.lineThickness() / kEmPixels);
    }
    faces_.push_back(std::move(face));
    return static_cast<std::uint16_t>(faces_.size() - 1);
}

PdfFontChoice PdfFonts::choose(const Font& font) {
    // Unequal requests that resolve to the same family and style get separate entries here but
    // share a face; the synthetic flags belong to the request, not to the face.
    for (const auto& [key, choice] : choices_) {
        if (key == font)
            return choice;
    }
    const QRawFont raw = QRawFont::fromFont(toQFont(font));
    PdfFontChoice choice;
    choice.face = faceOf(raw);
    // Qt emboldens and slants a file that lacks the weight or the style; so do we.
    choice.syntheticBold = font.bold && raw.weight() < QFont::DemiBold;
    choice.syntheticItalic = font.italic && raw.style() == QFont::StyleNormal;
    choices_.emplace_back(font, choice);
    return choice;
}

// Looks in this face only, with no fallback, cache or usage record; `glyph` adds those. Glyph 0
// means the face has no glyph for the character.
PdfGlyph PdfFonts::lookup(Face& face, std::uint16_t index, char32_t code) {
    PdfGlyph glyph;
    glyph.face = index;
    if (face.raw.isValid()) {
        QChar units[2];
        int count = 1;
        if (code >= 0x10000) {
            units[0] = QChar::highSurrogate(code);
            units[1] = QChar::lowSurrogate(code);
            count = 2;
        } else {
            units[0] = QChar(static_cast<char16_t>(code));
        }
        quint32 indexes[2] = {0, 0};
        // Room for two results on the way in, the number found on the way out. A surrogate pair is
        // two units but one character, so only the first index is used.
        int glyphs = 2;
        if (face.raw.glyphIndexesForChars(units, count, indexes, &glyphs) && glyphs >= 1) {
            glyph.gid = static_cast<std::uint16_t>(indexes[0]);
            const QList<QPointF> advances =
                face.raw.advancesForGlyphIndexes(QList<quint32>{indexes[0]});
            if (!advances.isEmpty())
                glyph.advance = static_cast<float>(advances.front().x() / kEmPixels);
        }
    }
    return glyph;
}

PdfGlyph PdfFonts::glyph(std::uint16_t face, char32_t code) {
    Face& primary = *faces_.at(face);
    // A cached answer needs no new usage record: the call that filled the cache made it.
    if (code < 128 && primary.asciiKnown[code])
        return primary.ascii[code];
    if (code >= 128) {
        auto found = primary.others.find(code);
        if (found != primary.others.end())
            return found->second;
    }
    PdfGlyph glyph = lookup(primary, face, code);
    // Control characters and the space never go to the fallback, so they keep the asked face even
    // when it has no glyph for them.
    if (glyph.gid == 0 && code > ' ') {
        if (fallback_ < 0) {
            Font cjk;
            cjk.family = kCjkFallbackFamily;
            // This may append to `faces_`; `primary` stays valid because the vector holds pointers
            // and the Face itself does not move.
            fallback_ = choose(cjk).face;
        }
        if (fallback_ != face) {
            const PdfGlyph other =
                lookup(*faces_[fallback_], static_cast<std::uint16_t>(fallback_), code);
            // When the fallback lacks the character as well, the asked face's glyph 0 stays.
            if (other.gid != 0)
                glyph = other;
        }
    }
    // The glyph must be recorded in the face it comes from, or that face's subset would lack it.
    // When two characters share a glyph, emplace keeps the first, and that is the one text
    // extraction gives back.
    Face& owner = *faces_[glyph.face];
    owner.used.emplace(glyph.gid, std::make_pair(glyph.advance, code));
    if (code < 128) {
        primary.ascii[code] = glyph;
        primary.asciiKnown[code] = true;
    } else {
        primary.others.emplace(code, glyph);
    }
    return glyph;
}

const PdfFaceMetrics& PdfFonts::metrics(std::uint16_t face) const {
    return faces_.at(face)->metrics;
}

// Page content and the entries from writeFonts must name a face alike: face 2 is /F2 in both.
void PdfFonts::appendResourceName(std::string& out, std::uint16_t face) {
    out += "/F";
    appendInteger(out, face);
}

namespace {

// The subset of `raw` with `glyphs`, glyph numbers kept (so page content can be written
// before the set is known); hinting and layout tables dropped, the page content is positioned.
// Empty when HarfBuzz cannot read the font (a bitmap font, say).
std::string subsetFont(const QRawFont& raw,
                       const std::map<std::uint16_t, std::pair<float, char32_t>>& glyphs) {
    FontTables tables{&raw, {}}; // outlives every HarfBuzz object below
    std::unique_ptr<hb_face_t, FaceDeleter> face(
        hb_face_create_for_tables(tableFromRawFont, &tables, nullptr));
    std::unique_ptr<hb_subset_input_t, InputDeleter> input(hb_subset_input_create_or_fail());
    if (!face || !input)
        throw Error(ErrorKind::Io, "out of memory for a font subset");
    hb_set_t* glyphSet = hb_subset_input_glyph_set(input.get());
    // Glyph 0 is what missing characters show, so it is kept even when no text used it.
    hb_set_add(glyphSet, 0);
    for (const auto& entry : glyphs)
        hb_set_add(glyphSet, entry.first);
    hb_subset_input_set_flags(input.get(),
                              HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
    hb_set_t* dropped = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
    // GDEF stays: HarfBuzz 6.0 fails on a face read table by table that loses all three of
    // GSUB, GPOS and GDEF.
    for (const char* tag :
         {"GSUB", "GPOS", "BASE", "JSTF", "morx", "kern", "vhea", "vmtx", "VORG", "DSIG", "name"})
        hb_set_add(dropped, hb_tag_from_string(tag, 4));
    std::unique_ptr<hb_face_t, FaceDeleter> subset(hb_subset_or_fail(face.get(), input.get()));
    if (!subset)
        return {}; // the caller leaves the font unembedded
    std::unique_ptr<hb_blob_t, BlobDeleter> blob(hb_face_reference_blob(subset.get()));
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob.get(), &length);
    // Copied because `data` belongs to the blob, which is released on return.
    return std::string(data, length);
}

// Six capital letters from the glyph set: the subset's name prefix.
std::string subsetTag(const std::map<std::uint16_t, std::pair<float, char32_t>>& glyphs,
                      std::size_t face) {
    // The face index goes into the hash so that two faces with equal glyph sets start from
    // different values. The map is ordered, so the same glyphs in the same face give the same tag
    // on each run.
    std::uint64_t hash = 1469598103934665603ull ^ face;
    for (const auto& entry : glyphs)
        hash = (hash ^ entry.first) * 1099511628211ull;
    std::string tag;
    for (int i = 0; i < 6; ++i) {
        tag += static_cast<char>('A' + hash % 26);
        hash /= 26;
    }
    return tag;
}

} // namespace

// Returns entries for a font resource dictionary, such as "/F0 12 0 R/F2 20 0 R". Faces that were
// chosen but never supplied a glyph, or that are invalid, are skipped, so the indexes may have
// gaps.
std::string PdfFonts::writeFonts(PdfFile& file) {
    std::string entries;
    for (std::size_t i = 0; i < faces_.size(); ++i) {
        Face& face = *faces_[i];
        if (face.used.empty() || !face.raw.isValid())
            continue;
        const std::string baseName = subsetTag(face.used, i) + "+" + face.name;
        const std::string program = subsetFont(face.raw, face.used);
        // PostScript outlines go in as an OpenType program of a CIDFontType0 font.
        const bool postscript = !face.raw.fontTable("CFF ").isEmpty();

        // All five numbers are taken first because the objects refer to ones written after them.
        const int type0 = file.reserve();
        const int cidFont = file.reserve();
        const int descriptor = file.reserve();
        const int fontFile = file.reserve();
        const int toUnicode = file.reserve();

        std::string widths = "[";
        // Consecutive glyphs share one bracketed run: glyphs 3, 4 and 7 with advances 0.5, 0.6 and
        // 0.25 give [3[500 600]7[250]]. Starting at -2 makes glyph 0 open a run; from -1 it would
        // look like a continuation and lose its bracket.
        int previous = -2;
        for (const auto& [gid, info] : face.used) {
            if (gid != previous + 1) {
                if (previous >= 0)
                    widths += ']';
                appendInteger(widths, gid);
                widths += '[';
            } else {
                widths += ' ';
            }
            appendInteger(widths, std::lround(info.first * 1000));
            previous = gid;
        }
        widths += "]]";

        std::string body = "<</Type/Font/Subtype/Type0/BaseFont/" + baseName +
                           "/Encoding/Identity-H/DescendantFonts[" + std::to_string(cidFont) +
                           " 0 R]/ToUnicode " + std::to_string(toUnicode) + " 0 R>>";
        file.writeObject(type0, body);
        body = std::string("<</Type/Font/Subtype/") +
               (postscript ? "CIDFontType0" : "CIDFontType2") + "/BaseFont/" + baseName +
               "/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>"
               "/FontDescriptor " +
               std::to_string(descriptor) + " 0 R/DW 1000/W" + widths +
               (postscript ? ">>" : "/CIDToGIDMap/Identity>>");
        file.writeObject(cidFont, body);

        const QByteArray head = face.raw.fontTable("head");
        // The lower bound of 16 also prevents a division by zero when the table is missing and
        // reads as 0.
        const double unitsPerEm = std::max<double>(16, readUint16(head, 18));
        // Reads a signed value in font units and scales it to thousandths of an em: -512 in a font
        // of 2048 units gives -250.
        auto unit = [&](int at) {
            return std::lround(static_cast<std::int16_t>(readUint16(head, at)) * 1000 / unitsPerEm);
        };
        // The descent is a positive distance below the baseline, hence the minus sign in the text.
        // The cap height is estimated as 70% of the ascent: 0.9 em gives 630.
        body = "<</Type/FontDescriptor/FontName/" + baseName + "/Flags 4/FontBBox[" +
               std::to_string(unit(36)) + " " + std::to_string(unit(38)) + " " +
               std::to_string(unit(40)) + " " + std::to_string(unit(42)) + "]/ItalicAngle 0" +
               "/Ascent " + std::to_string(std::lround(face.metrics.ascent * 1000)) + "/Descent -" +
               std::to_string(std::lround(face.metrics.descent * 1000)) + "/CapHeight " +
               std::to_string(std::lround(face.metrics.ascent * 700)) + "/StemV 80";
        if (!program.empty())
            body +=
                (postscript ? "/FontFile3 " : "/FontFile2 ") + std::to_string(fontFile) + " 0 R";
        file.writeObject(descriptor, body + ">>");
        // /Length1 is the size of the program before writeStream compresses it.
        if (!program.empty())
            file.writeStream(fontFile,
                             postscript ? "/Subtype/OpenType"
                                        : "/Length1 " + std::to_string(program.size()),
                             program);
        else
            file.writeObject(fontFile, "null"); // keeps the reserved number valid

        std::string cmap = "/CIDInit/ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                           "/CIDSystemInfo<</Registry(Adobe)/Ordering(UCS)/Supplement 0>>def\n"
                           "/CMapName/Adobe-Identity-UCS def\n/CMapType 2 def\n"
                           "1 begincodespacerange\n<0000><FFFF>\nendcodespacerange\n";
        std::size_t inBlock = 0;
        for (auto entry = face.used.begin(); entry != face.used.end(); ++entry) {
            if (inBlock == 0) {
                // Each block states its length up front and holds at most 100 entries, so 250
                // glyphs are written as 100, 100 and 50.
                const std::size_t left =
                    std::min<std::size_t>(100, std::distance(entry, face.used.end()));
                cmap += std::to_string(left) + " beginbfchar\n";
                inBlock = left;
            }
            cmap += '<';
            // With Identity-H the code in the page content is the glyph number itself, so glyph 36
            // showing "A" is written as <0024><0041>.
            appendHex4(cmap, entry->first);
            cmap += "><";
            appendUtf16Hex(cmap, entry->second.second);
            cmap += ">\n";
            if (--inBlock == 0)
                cmap += "endbfchar\n";
        }
        cmap += "endcmap\nCMapName currentdict/CMap defineresource pop\nend\nend\n";
        file.writeStream(toUnicode, "", cmap);

        appendResourceName(entries, static_cast<std::uint16_t>(i));
        entries += " " + std::to_string(type0) + " 0 R";
    }
    return entries;
}

} // namespace engine::export_detail
