/*
 * Turns one prepared object at a time into PDF content operators appended to the caller's string.
 * drawObject is the way in: it picks the drawing by the type of the content, appends simple kinds
 * directly and hands barcodes, pictures and whatever has no vector form here to methods that share
 * the same text, frame and placeholder drawing. Images go to the file at once, and the content
 * only names them, so imageEntries_ is complete only after the last object is drawn. Two caches,
 * pictures_ and rendered_, let repeated images share one XObject. Colours and pens stay set in the
 * stream, so each piece sets its own before painting.
 */
#include "engine/export/pdf/pdf_painter.h"

#include "engine/core/fonts.h"
#include "engine/core/text_measure.h"
#include "engine/core/utf8.h"
#include "engine/export/pdf/pdf_file.h"
#include "engine/export/pdf/pdf_fonts.h"
#include "engine/export/pdf/pdf_operators_internal.h"
#include "engine/export/pdf/pdf_text_layout.h"
#include "engine/render/barcode_geometry.h"
#include "engine/render/object_text.h"
#include "engine/render/page_renderer.h"
#include "engine/render/placeholder_look.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <variant>

namespace engine::export_detail {

namespace {

// Space between a text's box and the text itself (stretching bands measure with it too).
constexpr double kTextPaddingMm = kTextBoxPaddingMm;
// Objects that only the renderer can draw are embedded as pictures of this resolution.
constexpr double kRenderedDpi = 300;

// Sets width, cap, mitre join and stroke colour. Zero or negative widths become 0, which PDF draws
// as the thinnest line the device can show; 2 points become 0.71 mm, since the content space is in
// millimetres.
void appendPen(std::string& out, double points, const Color& color, int cap) {
    appendNumber(out, points > 0 ? points * kMmPerPoint : 0.0);
    out += " w ";
    appendInteger(out, cap);
    out += " J 0 j\n";
    appendColor(out, color, "RG");
}

// An unset fill appends nothing at all, which callers rely on to leave the background as it is.
// The box is passed on unchanged, so a negative width or height reaches the rectangle operator as
// it stands.
void fillBox(std::string& out, const Rect& box, const Fill& fill) {
    if (!fill)
        return;
    appendColor(out, *fill, "rg");
    appendRect(out, box.x, box.y, box.width, box.height, "f");
}

// An ellipse inside the rectangle as four Bézier quarters.
void appendEllipse(std::string& out, double x, double y, double width, double height) {
    // Each quarter's control points lie k radii from its ends, along the tangents there, which
    // keeps the joints smooth. For a 10 by 6 box at the origin the path starts at (10, 3), and its
    // first curve runs through the controls (10, 4.66) and (7.76, 6) to (5, 6). The last quarter
    // ends where the path began. No painting operator is added: the caller appends it, so several
    // ellipses can share one path.
    constexpr double k = 0.5522847498;
    const double rx = width / 2, ry = height / 2;
    const double cx = x + rx, cy = y + ry;
    appendPoint(out, cx + rx, cy, "m");
    const double quarters[4][6] = {
        {cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry},
        {cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy},
        {cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry},
        {cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy},
    };
    for (const auto& q : quarters) {
        for (int i = 0; i < 6; ++i) {
            appendNumber(out, q[i]);
            out += ' ';
        }
        out += "c\n";
    }
}

// A rectangle with rounded corners of radius `r` (clamped to half the sides).
void appendRoundedRect(std::string& out, double x, double y, double width, double height,
                       double r) {
    // A box of 10 by 4 with radius 3 gets radius 2, so its left and right sides shrink to nothing
    // and the arcs meet. A larger radius would make the straight edges run backwards.
    r = std::max(0.0, std::min({r, width / 2, height / 2}));
    constexpr double k = 0.5522847498;
    // Distance of the curves' control points from the corner of the rectangle: for r = 2 it is
    // about 0.9, leaving 1.1 between each control point and the end of its arc.
    const double c = r * (1 - k);
    auto curve = [&](double x1, double y1, double x2, double y2, double x3, double y3) {
        for (double v : {x1, y1, x2, y2, x3, y3}) {
            appendNumber(out, v);
            out += ' ';
        }
        out += "c\n";
    };
    // The path starts after the top left corner and goes along the top, right, bottom and left
    // sides, with one curve after each. It is closed but not painted, so the caller must append a
    // painting operator.
    appendPoint(out, x + r, y, "m");
    appendPoint(out, x + width - r, y, "l");
    curve(x + width - c, y, x + width, y + c, x + width, y + r);
    appendPoint(out, x + width, y + height - r, "l");
    curve(x + width, y + height - c, x + width - c, y + height, x + width - r, y + height);
    appendPoint(out, x + r, y + height, "l");
    curve(x + c, y + height, x, y + height - c, x, y + height - r);
    appendPoint(out, x, y + r, "l");
    curve(x, y + c, x + c, y, x + r, y);
    out += "h\n";
}

// The first point moves, the others draw lines, and "h" adds the edge back to the start, so
// callers must not repeat the first point.
void appendPolygon(std::string& out, const std::vector<std::pair<double, double>>& points) {
    for (std::size_t i = 0; i < points.size(); ++i)
        appendPoint(out, points[i].first, points[i].second, i == 0 ? "m" : "l");
    out += "h\n";
}

// Gives the same area with its origin at the top left: x = 50 with width -20 becomes x = 30 with
// width 20. Clipping, text layout and image placement that work from edges and sizes need this
// form.
Rect normalized(Rect box) {
    if (box.width < 0) {
        box.x += box.width;
        box.width = -box.width;
    }
    if (box.height < 0) {
        box.y += box.height;
        box.height = -box.height;
    }
    return box;
}

// The number of colour components of a JPEG (from its frame header), 0 when not found. Grey
// and YCbCr JPEGs go into the PDF as they are; CMYK ones (inverted by some writers) are
// decoded and written again.
int jpegComponents(const std::vector<std::uint8_t>& bytes) {
    // Starts behind the two bytes of the start-of-image marker and hops from segment to segment.
    // The loop's condition keeps the read of bytes[i + 9] inside the data, so short data ends with
    // 0.
    std::size_t i = 2;
    while (i + 9 < bytes.size()) {
        if (bytes[i] != 0xFF)
            return 0;
        const std::uint8_t marker = bytes[i + 1];
        const std::size_t length = (bytes[i + 2] << 8) | bytes[i + 3];
        // Markers C0 to CF open a frame header, except C4, C8 and CC, which mean something else in
        // JPEG. In a frame header the component count follows marker (2 bytes), length (2),
        // precision (1), height (2) and width (2), hence offset 9.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame)
            return bytes[i + 9];
        // The stored length counts its own two bytes but not the marker's two.
        i += 2 + length;
    }
    return 0;
}

} // namespace

// Keeps references to the file and the fonts, so both must outlive the painter.
PdfPainter::PdfPainter(PdfFile& file, PdfFonts& fonts, bool opaque)
    : file_(file), fonts_(fonts), opaque_(opaque) {}

void PdfPainter::drawText(const std::string& text, const TextStyle& style, const Rect& box,
                          double padding, std::string& out, bool invisible) {
    // One layout object per thread is used again for each text, so it still holds the previous
    // text when layOutText receives it. Its operators are appended before the method returns, and
    // nothing refers to it afterwards.
    thread_local TextBox layout;
    layOutText(text, style, box, padding, fonts_, layout);
    appendTextOperators(layout, out, invisible);
}

void PdfPainter::drawFrame(const Rect& box, const Frame& frame, std::string& out) {
    if (!frame.any())
        return;
    // Cap 2 extends each line by half its width at both ends. The sides are separate lines, so
    // without it a notch would show at each corner where two of them meet.
    appendPen(out, frame.width, frame.color, 2);
    const double left = box.x, top = box.y, right = box.x + box.width, bottom = box.y + box.height;
    const struct {
        bool drawn;
        double x1, y1, x2, y2;
    } sides[] = {{frame.left, left, top, left, bottom},
                 {frame.top, left, top, right, top},
                 {frame.right, right, top, right, bottom},
                 {frame.bottom, left, bottom, right, bottom}};
    for (const auto& side : sides) {
        if (!side.drawn)
            continue;
        appendPoint(out, side.x1, side.y1, "m");
        appendPoint(out, side.x2, side.y2, "l");
    }
    out += "S\n";
}

void PdfPainter::drawBarcode(const ReportObject& object, const BarcodeObject& barcode,
                             std::string& out) {
    const Rect& box = object.rect;
    // With scale 1 and the box given in millimetres, the geometry comes back in the units of the
    // content space and needs no conversion.
    const BarcodeGeometry geometry =
        barcodeGeometry(barcode, QRectF(box.x, box.y, box.width, box.height), 1.0);
    if (!geometry.problem.empty()) {
        drawPlaceholder(box, barcodePlaceholderMessage(barcode, geometry.problem).toStdString(),
                        out);
        return;
    }
    fillBox(out, box, barcode.fill);
    out += "q ";
    appendRect(out, box.x, box.y, box.width, box.height, "W n");
    // Dark parts are painted first and white ones in a second pass, so white shapes end up on top
    // of dark ones. Each pass gathers its shapes into one path and fills it once. The colour is
    // set just before the pass's first shape, because PDF allows no colour operator between
    // building a path and painting it; a pass without shapes appends nothing.
    for (const bool white : {false, true}) {
        bool any = false;
        for (const BarcodeGeometry::Module& module : geometry.rectangles) {
            if (module.white != white)
                continue;
            if (!any)
                appendColor(out, white ? kWhite : barcode.color, "rg");
            any = true;
            appendRect(out, module.rect.x(), module.rect.y(), module.rect.width(),
                       module.rect.height(), "");
        }
        for (const BarcodeGeometry::Dot& dot : geometry.circles) {
            if (dot.white != white)
                continue;
            if (!any)
                appendColor(out, white ? kWhite : barcode.color, "rg");
            any = true;
            appendEllipse(out, dot.centre.x() - dot.rx, dot.centre.y() - dot.ry, 2 * dot.rx,
                          2 * dot.ry);
        }
        if (any)
            out += "f\n";
    }
    // Ends the clip to the box before the label is laid out, since the label is placed in its own
    // band.
    out += "Q\n";
    if (!geometry.readable.isEmpty()) {
        // The renderer's label: the default family, its em 80 % of the band's height.
        TextStyle style;
        style.color = barcode.color;
        style.hAlign = HAlign::Center;
        style.vAlign = VAlign::Center;
        style.wordWrap = false;
        // Font sizes are in points, the band is in millimetres: a band 5 mm high gives an em of 4
        // mm, which is about 11.3 points.
        style.font.size = geometry.textBox.height() * 0.8 / kMmPerPoint;
        const QRectF band = geometry.textBox;
        drawText(geometry.readable.toStdString(), style,
                 Rect{band.x(), band.y(), band.width(), band.height()}, 0, out);
    }
}

void PdfPainter::drawPlaceholder(const Rect& objectBox, const std::string& message,
                                 std::string& out) {
    namespace look = placeholder_look;
    // The object's box may have negative sides; the clip, the diagonals and the text all use the
    // normalized one.
    const Rect box = normalized(objectBox);
    out += "q ";
    appendRect(out, box.x, box.y, box.width, box.height, "W n");
    appendColor(out, look::kFill, "rg");
    appendRect(out, box.x, box.y, box.width, box.height, "f");
    appendPen(out, look::kLinePoints, look::kLine, 0);
    // The border and both diagonals form one path, stroked by the "S" after the last line. The
    // border runs on the edge of the clip, so only the inner half of its width shows.
    appendRect(out, box.x, box.y, box.width, box.height, "");
    appendPoint(out, box.x, box.y, "m");
    appendPoint(out, box.x + box.width, box.y + box.height, "l");
    appendPoint(out, box.x, box.y + box.height, "m");
    appendPoint(out, box.x + box.width, box.y, "l S");
    TextStyle style;
    style.font.size = look::kTextPoints;
    style.color = look::kText;
    style.hAlign = HAlign::Center;
    style.vAlign = VAlign::Center;
    style.wordWrap = true;
    drawText(message, style, box, look::kTextInsetMm, out);
    out += "Q\n";
}

std::string PdfPainter::writeImage(const QImage& source, const std::string* jpegBytes) {
    const std::string name = "Im" + std::to_string(imageCount_++);
    const int number = file_.reserve();
    const std::string size =
        "/Width " + std::to_string(source.width()) + "/Height " + std::to_string(source.height());
    const bool gray = source.isGrayscale();
    // JPEG bytes are embedded unchanged and decoded by the viewer. The colour space is taken from
    // the decoded image, so the caller must pass bytes only when their component count agrees with
    // isGrayscale().
    if (jpegBytes) {
        file_.writeStream(number,
                          "/Type/XObject/Subtype/Image" + size + "/ColorSpace/" +
                              (gray ? "DeviceGray" : "DeviceRGB") +
                              "/BitsPerComponent 8/Filter/DCTDecode",
                          *jpegBytes, false);
    } else {
        // This format holds colours not multiplied by alpha, which is what an image with a
        // separate soft mask needs.
        QImage rgb = source.convertToFormat(QImage::Format_ARGB32);
        if (opaque_ && rgb.hasAlphaChannel()) {
            // Onto white, as the picture shows on paper; the file then needs no soft mask.
            QImage flat(rgb.size(), QImage::Format_ARGB32);
            flat.fill(Qt::white);
            QPainter painter(&flat);
            painter.drawImage(0, 0, rgb);
            // The painter has to let go of the picture before it is moved away.
            painter.end();
            rgb = std::move(flat);
        }
        // Samples are packed row by row from the top, three bytes per pixel for colour and one for
        // alpha: 100 by 50 pixels give 15000 and 5000 bytes. Alpha is collected throughout, but
        // used only if some pixel is not fully opaque.
        std::string colours, alpha;
        colours.reserve(static_cast<std::size_t>(rgb.width()) * rgb.height() * 3);
        bool translucent = false;
        for (int y = 0; y < rgb.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            for (int x = 0; x < rgb.width(); ++x) {
                colours += static_cast<char>(qRed(line[x]));
                colours += static_cast<char>(qGreen(line[x]));
                colours += static_cast<char>(qBlue(line[x]));
                alpha += static_cast<char>(qAlpha(line[x]));
                translucent = translucent || qAlpha(line[x]) != 255;
            }
        }
        std::string dictionary =
            "/Type/XObject/Subtype/Image" + size + "/ColorSpace/DeviceRGB/BitsPerComponent 8";
        // The mask is a grey image of the same size in an object of its own, which the picture's
        // dictionary refers to. Flattened pictures have alpha 255 everywhere and never get here.
        if (translucent) {
            const int mask = file_.reserve();
            file_.writeStream(mask,
                              "/Type/XObject/Subtype/Image" + size +
                                  "/ColorSpace/DeviceGray/BitsPerComponent 8",
                              alpha);
            dictionary += "/SMask " + std::to_string(mask) + " 0 R";
        }
        file_.writeStream(number, dictionary, colours);
    }
    // Adds an entry such as "/Im0 12 0 R". The running count keeps names unique, whichever drawing
    // method asked for the image.
    imageEntries_ += "/" + name + " " + std::to_string(number) + " 0 R";
    return name;
}

void PdfPainter::drawPicture(const Rect& box, const PictureObject& picture, std::string& out) {
    fillBox(out, box, picture.fill);
    if (!picture.picture.empty()) {
        // The address of the bytes serves as the key, so objects sharing one picture find the same
        // entry without comparing its contents.
        const void* key = &picture.picture.bytes();
        auto found = pictures_.find(key);
        if (found == pictures_.end()) {
            const auto& bytes = picture.picture.bytes();
            QImage image = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()));
            std::string name;
            if (!image.isNull()) {
                const int components = jpegComponents(bytes);
                // The original bytes are kept only for one or three components that agree with the
                // decoded image. A three-component JPEG showing nothing but greys counts as
                // greyscale, so writeImage would label it DeviceGray against its data; it is
                // written from its pixels instead.
                const bool jpeg = picture.picture.format() == PictureData::Format::Jpeg &&
                                  (components == 1 || components == 3) &&
                                  (components == 1) == image.isGrayscale();
                const std::string jpegBytes(bytes.begin(), bytes.end());
                name = writeImage(image, jpeg ? &jpegBytes : nullptr);
            }
            // A picture that failed to decode is stored too, with an empty name, so later objects
            // go straight to the placeholder without decoding it again.
            found = pictures_
                        .emplace(key, std::make_pair(picture.picture,
                                                     std::make_pair(std::move(image), name)))
                        .first;
        }
        const QImage& image = found->second.second.first;
        const std::string& name = found->second.second.second;
        if (name.empty()) {
            drawPlaceholder(box, "picture cannot be decoded", out);
            return;
        }
        // One pixel per millimetre makes pictureTarget answer in millimetres.
        RenderScale mm;
        mm.pixelsPerMmX = mm.pixelsPerMmY = 1;
        const QRectF target =
            pictureTarget(QRectF(box.x, box.y, box.width, box.height), image, picture.scaling, mm);
        out += "q ";
        appendRect(out, box.x, box.y, box.width, box.height, "W n");
        // The image space's unit square, flipped back upright in our y-down space.
        appendNumber(out, target.width());
        out += " 0 0 ";
        appendNumber(out, -target.height());
        out += ' ';
        // PDF images fill a unit square whose top is at y = 1. For a target at (10, 20) of 40 by
        // 30 the matrix is 40 0 0 -30 10 50, which puts that top at 50 - 30 = 20, the upper edge
        // in a space where y grows downwards.
        appendPoint(out, target.x(), target.y() + target.height(), "cm");
        out += '/' + name + " Do Q\n";
    }
    drawFrame(box, picture.frame, out);
}

// The renderer draws the object into a picture (1 mm around it, for lines on its edges); its
// texts go on top invisibly, so that they can be found and copied.
void PdfPainter::drawRendered(const ReportObject& object, std::string& out) {
    constexpr double kMarginMm = 1;
    const Rect box = normalized(object.rect);
    // The picture does not depend on the place: the same content elsewhere reuses it.
    ReportObject placed = object;
    // Name and position are cleared in the copy used for comparing only; the size stays, so the
    // same chart in another size is drawn anew.
    placed.name.clear();
    placed.rect.x = placed.rect.y = 0;
    std::string name;
    for (const auto& [known, knownName] : rendered_) {
        if (known == placed)
            name = knownName;
    }
    if (name.empty()) {
        QImage image;
        try {
            image = renderObjectToImage(object, kRenderedDpi, kMarginMm);
        } catch (const std::exception&) {
            return; // too large to draw as a picture: left out, as the renderer would fail too
        }
        name = writeImage(image, nullptr);
        // Keeps the list, which is searched from end to end, at 32 entries by dropping the oldest.
        // The dropped image stays in the file and in imageEntries_, so content naming it still
        // works; if the same object returns, it is written once more.
        if (rendered_.size() >= 32)
            rendered_.erase(rendered_.begin());
        rendered_.emplace_back(std::move(placed), name);
    }
    out += "q ";
    // The image includes the margin on all four sides, so the place must grow with it: a box of 80
    // by 50 mm is covered by 82 by 52 mm, starting 1 mm left of and above it. Otherwise the
    // drawing would shrink and no longer fit its box.
    appendNumber(out, box.width + 2 * kMarginMm);
    out += " 0 0 ";
    appendNumber(out, -(box.height + 2 * kMarginMm));
    out += ' ';
    appendPoint(out, box.x - kMarginMm, box.y + box.height + kMarginMm, "cm");
    out += '/' + name + " Do Q\n";
    std::string all;
    // The object's texts are joined with line breaks and laid out in its box as one invisible
    // block, so they are found at the object but not exactly where the picture shows each of them.
    for (const std::string& text : objectTexts(object))
        all += (all.empty() ? "" : "\n") + text;
    if (!all.empty()) {
        TextStyle style;
        style.font.family = kCjkFallbackFamily;
        drawText(all, style, box, kTextPaddingMm, out, true);
    }
}

namespace {

// Appends `open`, what `draw` appends and "EMC"; nothing when `draw` appends nothing. An empty
// `open` (untagged output) adds no marks.
template <typename Draw> void marked(std::string& out, std::string_view open, Draw draw) {
    // Two lengths are remembered: before the opening and after it. With 100 characters in `out`,
    // the 14 of kArtifact give 114; if the length is still 114 after drawing, the string is cut
    // back to 100. So `draw` may only append to `out`.
    const std::size_t start = out.size();
    out += open;
    const std::size_t drawn = out.size();
    draw();
    if (open.empty())
        return;
    if (out.size() == drawn)
        out.resize(start);
    else
        out += "EMC\n";
}

// Marks content as decoration that screen readers pass over; `marked` adds the closing operator.
constexpr std::string_view kArtifact = "/Artifact BMC\n";

} // namespace

// The tag is put directly before the drawing operators, so it has to be a complete opening that
// ends in white space. For a figure the method calls itself without a tag, so the inner call adds
// no marks and nothing is nested.
void PdfPainter::drawObject(const ReportObject& object, std::string& out, const std::string& tag) {
    if (!tag.empty() && !std::holds_alternative<TextObject>(object.content) &&
        !std::holds_alternative<RoundRectObject>(object.content)) {
        // Figures are tagged whole.
        marked(out, tag, [&] { drawObject(object, out); });
        return;
    }
    // Without a tag this is empty too, and `marked` then just draws.
    const std::string_view decoration = tag.empty() ? std::string_view() : kArtifact;
    const Rect& box = object.rect;
    std::visit(
        [&](const auto& content) {
            using Kind = std::decay_t<decltype(content)>;
            if constexpr (std::is_same_v<Kind, TextObject>) {
                // (A fill or frame that draws nothing needs no mark put down and taken back.)
                if (content.fill)
                    marked(out, decoration, [&] { fillBox(out, box, content.fill); });
                marked(out, tag,
                       [&] { drawText(content.text, content.style, box, kTextPaddingMm, out); });
                // The frame comes last so that it lies over the fill and the text. It gets its own
                // artifact mark, as the tagged text before it is already closed.
                if (content.frame.any())
                    marked(out, decoration, [&] { drawFrame(box, content.frame, out); });
            } else if constexpr (std::is_same_v<Kind, LineObject>) {
                // The box holds the line's start and its extent, signs included: width 40 with
                // height -10 rises to the right. Normalizing it would turn the line the other way.
                appendPen(out, content.pen.width, content.pen.color, 0);
                appendPoint(out, box.x, box.y, "m");
                appendPoint(out, box.x + box.width, box.y + box.height, "l S");
            } else if constexpr (std::is_same_v<Kind, PictureObject>) {
                drawPicture(box, content, out);
            } else if constexpr (std::is_same_v<Kind, ShapeObject>) {
                const double pen = content.outline.width > 0 ? content.outline.width : 0;
                // The outline is centred on the path, so the path moves in by half the pen to keep
                // the stroke inside the box. A pen of 2 points is 0.71 mm wide; a box 40 mm wide
                // then gets a path of 39.29 mm.
                const double half = pen * kMmPerPoint / 2;
                const double x = box.x + half, y = box.y + half;
                const double w = box.width - 2 * half, h = box.height - 2 * half;
                if (pen > 0)
                    appendPen(out, pen, content.outline.color, 0);
                if (content.fill)
                    appendColor(out, *content.fill, "rg");
                // Only the path is built here; colours are already set, and the operator after the
                // switch paints it.
                switch (content.shape) {
                case ShapeKind::Rectangle:
                    appendRect(out, x, y, w, h, "");
                    break;
                case ShapeKind::Ellipse:
                    appendEllipse(out, x, y, w, h);
                    break;
                case ShapeKind::Triangle:
                    appendPolygon(out, {{x + w / 2, y}, {x + w, y + h}, {x, y + h}});
                    break;
                case ShapeKind::Diamond:
                    appendPolygon(
                        out,
                        {{x + w / 2, y}, {x + w, y + h / 2}, {x + w / 2, y + h}, {x, y + h / 2}});
                    break;
                }
                // "B" fills and strokes, "f" only fills, "S" only strokes. With neither, "n" drops
                // the path, which must not stay open in the stream.
                out += content.fill ? (pen > 0 ? "B\n" : "f\n") : (pen > 0 ? "S\n" : "n\n");
            } else if constexpr (std::is_same_v<Kind, RoundRectObject>) {
                const double pen = content.outline.width > 0 ? content.outline.width : 0;
                const double half = pen * kMmPerPoint / 2;
                // Fill and outline are one path and so one artifact, apart from the text, which
                // carries the tag.
                marked(out, decoration, [&] {
                    if (pen > 0)
                        appendPen(out, pen, content.outline.color, 0);
                    if (content.fill)
                        appendColor(out, *content.fill, "rg");
                    appendRoundedRect(out, box.x + half, box.y + half, box.width - 2 * half,
                                      box.height - 2 * half, std::max(0.0, content.cornerRadius));
                    out += content.fill ? (pen > 0 ? "B\n" : "f\n") : (pen > 0 ? "S\n" : "n\n");
                });
                // The renderer keeps the text clear of the corners.
                marked(out, tag, [&] {
                    // A radius of 4 mm adds 1.2 mm to the usual padding.
                    drawText(content.text, content.style, box,
                             kTextPaddingMm + std::max(0.0, content.cornerRadius) * 0.3, out);
                });
            } else if constexpr (std::is_same_v<Kind, BarcodeObject>) {
                drawBarcode(object, content, out);
            } else if constexpr (std::is_same_v<Kind, CheckBoxObject>) {
                fillBox(out, box, content.fill);
                if (content.checked) {
                    // The mark fills a centred square of 70 % of the shorter side: in a box of 10
                    // by 6 it measures 4.2 and starts 2.9 from the left and 0.9 from the top.
                    const double side = std::min(box.width, box.height) * 0.7;
                    const double left = box.x + (box.width - side) / 2;
                    const double top = box.y + (box.height - side) / 2;
                    // The renderer's pen: 14 % of the mark, at least one screen pixel.
                    appendNumber(out, std::max(side * 0.14, 25.4 / 96));
                    // Round caps and joins. The width above is already in millimetres, so
                    // appendPen, which takes points, does not fit here. The lower limit of 0.26 mm
                    // applies to marks smaller than about 1.9 mm.
                    out += " w 1 J 1 j\n";
                    appendColor(out, content.markColor, "RG");
                    // Takes places as fractions of the mark's square, with 0, 0 at its top left.
                    auto at = [&](double fx, double fy, const char* op) {
                        appendPoint(out, left + fx * side, top + fy * side, op);
                    };
                    if (content.mark == CheckMark::Check) {
                        at(0.05, 0.55, "m");
                        at(0.38, 0.88, "l");
                        at(0.95, 0.12, "l S");
                    } else {
                        at(0.05, 0.05, "m");
                        at(0.95, 0.95, "l");
                        at(0.05, 0.95, "m");
                        at(0.95, 0.05, "l S");
                    }
                }
                drawFrame(box, content.frame, out);
            } else {
                // Content types without a branch above end here, so a new type is drawn as a
                // picture until it gets a branch of its own.
                drawRendered(object, out);
            }
        },
        object.content);
}

} // namespace engine::export_detail
