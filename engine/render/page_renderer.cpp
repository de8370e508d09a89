/*
 * Draws prepared report objects and pages through a QPainter, and wraps that in helpers that
 * produce images. Report geometry is in millimetres; a RenderScale turns an object's rectangle
 * into device pixels, and the drawing functions work in pixels from there, converting pen widths
 * and fonts through the same scale. A page draws its objects in list order, each sent by type to
 * its own function between a save and a restore of the painter. Decoded pictures and fonts live in
 * a RenderCache that callers may share between calls. The overflow test uses the same padding and
 * alignment flags as the drawing, so the two must change together.
 */
#include "engine/render/page_renderer.h"

#include "engine/core/error.h"
#include "engine/core/fonts.h"
#include "engine/core/markup.h"
#include "engine/core/text_measure.h"
#include "engine/render/object_text.h"
#include "engine/render/placeholder_look.h"
#include "engine/render/render_parts_internal.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <variant>

namespace engine {

namespace {

constexpr double kMmPerInch = 25.4;
constexpr double kPointsPerInch = 72.0;
// Space between a text's box and the text itself (stretching bands measure with it too).
constexpr double kTextPaddingMm = kTextBoxPaddingMm;
// The largest image the helpers create (about 400 MB of pixels).
constexpr double kMaxImagePixels = 100e6;

} // namespace

struct RenderCache::Data {
    // Pictures by their shared bytes; the PictureData copy keeps those bytes (and so the key)
    // alive for as long as the cache lives.
    std::map<const void*, std::pair<PictureData, QImage>> pictures;
    // A plain list searched from the front; the key is the font together with the exact scale, so
    // each zoom level adds its own entries.
    std::vector<std::pair<std::pair<Font, double>, QFont>> fonts;

    // Decodes a picture on first use and returns the stored image afterwards. A failed decode is
    // stored as a null image too, so it is not tried again, and callers must test isNull(). The
    // reference stays valid while the cache lives, because std::map does not move its elements and
    // none are erased.
    const QImage& picture(const PictureData& data) {
        const void* key = &data.bytes();
        auto found = pictures.find(key);
        if (found == pictures.end()) {
            const auto& bytes = data.bytes();
            QImage image = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()));
            found = pictures.emplace(key, std::make_pair(data, std::move(image))).first;
        }
        return found->second.second;
    }

    // By value: a later call may grow the list (QFont copies are cheap, they share data).
    QFont font(const Font& font, double pointScale) {
        for (const auto& [key, qfont] : fonts) {
            if (key.first == font && key.second == pointScale)
                return qfont;
        }
        // Bounds the list while a user zooms through many scales: it grows to 65 entries, and the
        // next new font empties it first.
        if (fonts.size() > 64)
            fonts.clear();
        fonts.emplace_back(std::make_pair(font, pointScale), toQFont(font, pointScale));
        return fonts.back().second;
    }
};

RenderCache::RenderCache() : data_(std::make_unique<Data>()) {}
// Defined here, after Data, because destroying the cache needs the complete type.
RenderCache::~RenderCache() = default;

QSizeF pageSizeMm(const PageSetup& setup) {
    return {setup.pageWidth(), setup.pageHeight()};
}

// For painting on a device at its own resolution. At 96 dpi and zoom 2 a millimetre is 96 / 25.4 *
// 2 = 7.56 pixels. The font scale holds just the zoom, since Qt itself applies the device's dpi to
// point sizes.
RenderScale RenderScale::forDevice(const QPaintDevice& device, double zoom) {
    RenderScale scale;
    scale.pixelsPerMmX = device.logicalDpiX() / kMmPerInch * zoom;
    scale.pixelsPerMmY = device.logicalDpiY() / kMmPerInch * zoom;
    scale.fontPointScale = zoom;
    return scale;
}

// For a wanted resolution that may differ from what the device reports. With dpi 300 on a device
// reporting 96, fonts are scaled by 3.125, because Qt would size them for 96. When both agree the
// factor is 1, and a device dpi of zero or less also falls back to 1.
RenderScale RenderScale::forDpi(double dpi, double deviceDpi) {
    RenderScale scale;
    scale.pixelsPerMmX = dpi / kMmPerInch;
    scale.pixelsPerMmY = dpi / kMmPerInch;
    scale.fontPointScale = deviceDpi > 0 ? dpi / deviceDpi : 1.0;
    return scale;
}

QRectF RenderScale::toDevice(const Rect& rect) const {
    return {rect.x * pixelsPerMmX, rect.y * pixelsPerMmY, rect.width * pixelsPerMmX,
            rect.height * pixelsPerMmY};
}

QSizeF RenderScale::toDevice(QSizeF sizeMm) const {
    return {sizeMm.width() * pixelsPerMmX, sizeMm.height() * pixelsPerMmY};
}

// Uses the vertical scale, so on a device with unequal resolutions a line has one width in both
// directions. At 96 dpi, 0.75 points give 1 pixel.
double RenderScale::pointsToPixels(double points) const {
    return points / kPointsPerInch * kMmPerInch * pixelsPerMmY;
}

// Returns where the whole image goes, in device pixels. The result may be larger than the box, so
// the caller has to clip.
QRectF pictureTarget(const QRectF& box, const QImage& image, PictureScaling scaling,
                     const RenderScale& scale) {
    const QSizeF imageSize = image.size();
    switch (scaling) {
    case PictureScaling::Stretch:
        return box;
    // The largest size of the same proportions that fits, centred: a 200 x 100 image in a 100 x
    // 100 box becomes 100 x 50 with 25 pixels free above and below.
    case PictureScaling::KeepAspect: {
        QSizeF fitted = imageSize.scaled(box.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(), fitted);
        target.moveCenter(box.center());
        return target;
    }
    case PictureScaling::Center: {
        // The picture's own size from its resolution (96 dpi when it records none).
        const double dpmX = image.dotsPerMeterX() > 0 ? image.dotsPerMeterX() : 96 / 0.0254;
        const double dpmY = image.dotsPerMeterY() > 0 ? image.dotsPerMeterY() : 96 / 0.0254;
        // Pixels over dots per metre, times 1000, is the size in millimetres, which the scale then
        // turns into device pixels. An image 96 pixels wide without a recorded resolution comes
        // out 25.4 mm wide.
        QSizeF natural(imageSize.width() / dpmX * 1000 * scale.pixelsPerMmX,
                       imageSize.height() / dpmY * 1000 * scale.pixelsPerMmY);
        QRectF target(QPointF(), natural);
        target.moveCenter(box.center());
        return target;
    }
    }
    return box;
}

void requireGuiApplication(const char* what) {
    // The cast also yields null when no application exists at all, so that case and a plain
    // QCoreApplication both end in the error.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        throw Error(ErrorKind::Host,
                    std::string(what) + " needs a QGuiApplication; the host creates one first");
}

namespace render_detail {

QColor toQColor(const Color& color) {
    return QColor(color.red, color.green, color.blue);
}

QPen makePen(double points, const Color& color, const RenderScale& scale) {
    QPen pen(toQColor(color));
    // Qt draws a pen of width 0 as a line one pixel wide, not as nothing. Callers for which zero
    // means no outline must choose Qt::NoPen themselves.
    pen.setWidthF(points > 0 ? scale.pointsToPixels(points) : 0.0);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

void fillBox(QPainter& painter, const QRectF& box, const Fill& fill) {
    if (fill)
        painter.fillRect(box, toQColor(*fill));
}

// Draws the chosen sides centred on the box edge, so half of the line width lies outside the box.
// The painter's pen is left changed.
void drawFrame(QPainter& painter, const QRectF& box, const Frame& frame, const RenderScale& scale) {
    if (!frame.any())
        return;
    QPen pen = makePen(frame.width, frame.color, scale);
    // Square caps reach half a pen width past each end, which closes the corner where two sides
    // meet; the flat caps from makePen would leave a notch there.
    pen.setCapStyle(Qt::SquareCap);
    painter.setPen(pen);
    if (frame.left)
        painter.drawLine(box.topLeft(), box.bottomLeft());
    if (frame.top)
        painter.drawLine(box.topLeft(), box.topRight());
    if (frame.right)
        painter.drawLine(box.topRight(), box.bottomRight());
    if (frame.bottom)
        painter.drawLine(box.bottomLeft(), box.bottomRight());
}

QFont labelFont(double points, bool bold, const RenderScale& scale) {
    Font font;
    font.size = points;
    font.bold = bold;
    return toQFont(font, scale.fontPointScale);
}

void drawPlaceholder(QPainter& painter, const QRectF& box, const QString& message,
                     const RenderScale& scale) {
    painter.save();
    // Intersecting keeps a clip the caller has already set; replacing it would let the placeholder
    // paint outside that area.
    painter.setClipRect(box, Qt::IntersectClip);
    painter.fillRect(box, toQColor(placeholder_look::kFill));
    painter.setPen(makePen(placeholder_look::kLinePoints, placeholder_look::kLine, scale));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
    painter.drawLine(box.topLeft(), box.bottomRight());
    painter.drawLine(box.bottomLeft(), box.topRight());
    painter.setFont(labelFont(placeholder_look::kTextPoints, false, scale));
    painter.setPen(toQColor(placeholder_look::kText));
    const double insetX = placeholder_look::kTextInsetMm * scale.pixelsPerMmX;
    const double insetY = placeholder_look::kTextInsetMm * scale.pixelsPerMmY;
    painter.drawText(box.adjusted(insetX, insetY, -insetX, -insetY),
                     Qt::AlignCenter | Qt::TextWordWrap, message);
    painter.restore();
}

} // namespace render_detail

namespace {

using namespace render_detail;

// Shared by drawing and by the overflow test. Both must use the same flags, or the measured line
// breaks would differ from the painted ones.
int alignmentFlags(const TextStyle& style) {
    int flags = 0;
    switch (style.hAlign) {
    case HAlign::Left:
        flags |= Qt::AlignLeft;
        break;
    case HAlign::Center:
        flags |= Qt::AlignHCenter;
        break;
    case HAlign::Right:
        flags |= Qt::AlignRight;
        break;
    case HAlign::Justify:
        flags |= Qt::AlignJustify;
        break;
    }
    switch (style.vAlign) {
    case VAlign::Top:
        flags |= Qt::AlignTop;
        break;
    case VAlign::Center:
        flags |= Qt::AlignVCenter;
        break;
    case VAlign::Bottom:
        flags |= Qt::AlignBottom;
        break;
    }
    if (style.wordWrap)
        flags |= Qt::TextWordWrap;
    return flags;
}

// Draws text inside `box` with the style's font, colour and alignment (clipped to the box).
void drawStyledText(QPainter& painter, const QRectF& box, const std::string& text,
                    const TextStyle& style, double paddingPx, const RenderScale& scale,
                    RenderCache::Data& cache) {
    if (text.empty())
        return;
    const QRectF inner = box.adjusted(paddingPx, paddingPx, -paddingPx, -paddingPx);
    // When the padding uses up the whole box nothing is drawn; textOverflows reports the same case
    // as an overflow.
    if (inner.width() <= 0 || inner.height() <= 0)
        return;
    painter.save();
    // Clips to the full box and not to the padded one, so glyph parts that reach into the padding
    // stay visible.
    painter.setClipRect(box, Qt::IntersectClip);
    painter.setFont(cache.font(style.font, scale.fontPointScale));
    painter.setPen(toQColor(style.color));
    painter.drawText(inner, alignmentFlags(style), QString::fromUtf8(text));
    painter.restore();
}

// Keeps a rounded rectangle's text clear of its corners.
double roundRectTextPadding(const RoundRectObject& round, const RenderScale& scale) {
    // On a corner arc of radius r, the point at 45 degrees lies about 0.29 r in from both edges,
    // so 0.3 r clears it. A 5 mm radius adds 1.5 mm to the normal padding. A negative radius
    // counts as zero.
    return kTextPaddingMm * scale.pixelsPerMmX +
           std::max(0.0, round.cornerRadius) * scale.pixelsPerMmX * 0.3;
}

void drawText(QPainter& painter, const QRectF& box, const TextObject& text,
              const RenderScale& scale, RenderCache::Data& cache) {
    // Fill first, then text, then frame, so that the fill covers neither and the frame stays on
    // top.
    fillBox(painter, box, text.fill);
    drawStyledText(painter, box, text.text, text.style, kTextPaddingMm * scale.pixelsPerMmX, scale,
                   cache);
    drawFrame(painter, box, text.frame, scale);
}

void drawLine(QPainter& painter, const QRectF& box, const LineObject& line,
              const RenderScale& scale) {
    painter.setPen(makePen(line.pen.width, line.pen.color, scale));
    // The box is not normalised here: a negative height makes the line rise to the right.
    // Normalising it would flip such lines.
    painter.drawLine(box.topLeft(), box.bottomRight());
}

void drawPicture(QPainter& painter, const QRectF& box, const PictureObject& picture,
                 const RenderScale& scale, RenderCache::Data& cache) {
    fillBox(painter, box, picture.fill);
    // With no picture set, just the fill and frame appear; data that is present but does not
    // decode gets a visible placeholder instead.
    if (!picture.picture.empty()) {
        const QImage& image = cache.picture(picture.picture);
        if (image.isNull()) {
            drawPlaceholder(painter, box, QStringLiteral("picture cannot be decoded"), scale);
        } else {
            painter.save();
            painter.setClipRect(box, Qt::IntersectClip);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            // Draw into the target rectangle in device pixels: on a 1200 dpi PDF device the
            // picture keeps its full resolution, on screens it is scaled down smoothly.
            painter.drawImage(pictureTarget(box, image, picture.scaling, scale), image);
            painter.restore();
        }
    }
    drawFrame(painter, box, picture.frame, scale);
}

void drawRichText(QPainter& painter, const QRectF& box, const RichTextObject& rich,
                  const RenderScale& scale, RenderCache::Data& cache) {
    fillBox(painter, box, rich.fill);
    // Lay the document out on a fixed 720 dpi reference so that line breaks do not depend on
    // the target device, then scale the painter onto the box.
    constexpr double kLayoutDpi = 720;
    // One pixel is enough, since the layout reads just the resolution from it. Each thread has its
    // own copy, so threads that render at the same time share no image here.
    static thread_local QImage reference = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(static_cast<int>(std::lround(kLayoutDpi / 0.0254)));
        image.setDotsPerMeterY(static_cast<int>(std::lround(kLayoutDpi / 0.0254)));
        return image;
    }();
    // Layout units per device pixel: at 96 dpi this is 720 / 96 = 7.5, so a text area 200 pixels
    // wide is laid out 1500 units wide and painted at 1 / 7.5.
    const double layoutPerDevice = kLayoutDpi / kMmPerInch / scale.pixelsPerMmX;
    const double padding = kTextPaddingMm * scale.pixelsPerMmX;
    const QRectF inner = box.adjusted(padding, padding, -padding, -padding);
    if (inner.width() > 0 && inner.height() > 0 && !rich.html.empty()) {
        QTextDocument document;
        document.documentLayout()->setPaintDevice(&reference);
        // The scale is 1.0 because the painter transform below already brings the layout to the
        // target size; using the font scale of the target here would apply the zoom twice.
        document.setDefaultFont(cache.font(Font{}, 1.0));
        document.setDocumentMargin(0);
        // Markup nested too deep for Qt's layout (which recurses and slows down with the depth)
        // is shown as its plain text rather than crash or stall the host.
        if (markupTooDeepForLayout(rich.html))
            document.setPlainText(QString::fromStdString(richTextToPlainText(rich.html)));
        else
            document.setHtml(QString::fromUtf8(rich.html));
        document.setTextWidth(inner.width() * layoutPerDevice);
        painter.save();
        // The order matters: the clip and the offset are in device pixels, so both must be set
        // before the painter is scaled to layout units.
        painter.setClipRect(box, Qt::IntersectClip);
        painter.translate(inner.topLeft());
        const double layoutPerDeviceY = kLayoutDpi / kMmPerInch / scale.pixelsPerMmY;
        painter.scale(1 / layoutPerDevice, 1 / layoutPerDeviceY);
        document.drawContents(&painter, QRectF(0, 0, inner.width() * layoutPerDevice,
                                               inner.height() * layoutPerDeviceY));
        painter.restore();
    }
    drawFrame(painter, box, rich.frame, scale);
}

void drawCheckBox(QPainter& painter, const QRectF& box, const CheckBoxObject& check,
                  const RenderScale& scale) {
    fillBox(painter, box, check.fill);
    if (check.checked) {
        // The mark sits in a centred square inset from the box.
        const double side = std::min(box.width(), box.height()) * 0.7;
        QRectF square(0, 0, side, side);
        square.moveCenter(box.center());
        QPen pen(toQColor(check.markColor));
        pen.setWidthF(std::max(side * 0.14, 1.0));
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Maps fractions of the square to device pixels, with (0, 0) at the top left and (1, 1) at
        // the bottom right.
        auto at = [&](double fx, double fy) {
            return QPointF(square.left() + fx * side, square.top() + fy * side);
        };
        if (check.mark == CheckMark::Check) {
            const QPointF points[] = {at(0.05, 0.55), at(0.38, 0.88), at(0.95, 0.12)};
            painter.drawPolyline(points, 3);
        } else {
            painter.drawLine(at(0.05, 0.05), at(0.95, 0.95));
            painter.drawLine(at(0.05, 0.95), at(0.95, 0.05));
        }
        painter.restore();
    }
    drawFrame(painter, box, check.frame, scale);
}

void drawShape(QPainter& painter, const QRectF& box, const ShapeObject& shape,
               const RenderScale& scale) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, shape.shape != ShapeKind::Rectangle);
    QPen pen = makePen(shape.outline.width, shape.outline.color, scale);
    // An outline width of zero means no outline here, whereas makePen alone would give a one-pixel
    // line.
    painter.setPen(shape.outline.width > 0 ? pen : QPen(Qt::NoPen));
    painter.setBrush(shape.fill ? QBrush(toQColor(*shape.fill)) : QBrush(Qt::NoBrush));
    // Keep the outline inside the box.
    const double half = pen.widthF() / 2;
    const QRectF r = box.adjusted(half, half, -half, -half);
    switch (shape.shape) {
    case ShapeKind::Rectangle:
        painter.drawRect(r);
        break;
    case ShapeKind::Ellipse:
        painter.drawEllipse(r);
        break;
    case ShapeKind::Triangle: {
        const QPointF points[] = {QPointF(r.center().x(), r.top()), r.bottomRight(),
                                  r.bottomLeft()};
        painter.drawPolygon(points, 3);
        break;
    }
    case ShapeKind::Diamond: {
        const QPointF points[] = {
            QPointF(r.center().x(), r.top()), QPointF(r.right(), r.center().y()),
            QPointF(r.center().x(), r.bottom()), QPointF(r.left(), r.center().y())};
        painter.drawPolygon(points, 4);
        break;
    }
    }
    painter.restore();
}

void drawRoundRect(QPainter& painter, const QRectF& box, const RoundRectObject& round,
                   const RenderScale& scale, RenderCache::Data& cache) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen = makePen(round.outline.width, round.outline.color, scale);
    painter.setPen(round.outline.width > 0 ? pen : QPen(Qt::NoPen));
    painter.setBrush(round.fill ? QBrush(toQColor(*round.fill)) : QBrush(Qt::NoBrush));
    const double half = pen.widthF() / 2;
    const double radius = std::max(0.0, round.cornerRadius) * scale.pixelsPerMmX;
    painter.drawRoundedRect(box.adjusted(half, half, -half, -half), radius, radius);
    // Restored before the text, so antialiasing, brush and outline pen set for the shape do not
    // carry over.
    painter.restore();
    drawStyledText(painter, box, round.text, round.style, roundRectTextPadding(round, scale), scale,
                   cache);
}

void drawCrossTab(QPainter& painter, const QRectF& box, const CrossTabObject& crossTab,
                  const RenderScale& scale, RenderCache::Data& cache) {
    fillBox(painter, box, crossTab.fill);
    const auto grid = crossTabGrid(crossTab);
    if (grid.empty())
        return;
    const std::size_t rows = grid.size();
    // Rows may differ in length; the longest sets the number of columns, and the loops below check
    // each row's own size before they read a cell.
    std::size_t columns = 0;
    for (const auto& row : grid)
        columns = std::max(columns, row.size());
    if (columns == 0)
        return;

    const QFont font = cache.font(crossTab.style.font, scale.fontPointScale);
    Font boldSpec = crossTab.style.font;
    boldSpec.bold = true;
    const QFont bold = cache.font(boldSpec, scale.fontPointScale);
    // Every cell is measured in bold, because headers and totals are drawn that way and share
    // columns with normal cells. The painter's device is passed so that sizes fit its resolution.
    QFontMetricsF metrics(bold, painter.device());
    const double padding = kTextPaddingMm * 2 * scale.pixelsPerMmX;
    // The padding is already doubled, so adding it once leaves one text padding above and one
    // below. Rows are not shrunk to the box; those past its bottom are clipped.
    const double rowHeight = metrics.height() + padding;

    // Natural column widths, shrunk proportionally when they do not fit the box.
    std::vector<double> widths(columns, 0.0);
    for (const auto& row : grid) {
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], metrics.horizontalAdvance(QString::fromUtf8(row[c])) +
                                                2 * padding);
    }
    double total = 0;
    for (double w : widths)
        total += w;
    // Columns 400 pixels wide in total in a box of 300 are each multiplied by 0.75. A grid
    // narrower than the box keeps its natural width and is not stretched.
    if (total > box.width() && total > 0) {
        for (double& w : widths)
            w *= box.width() / total;
        total = box.width();
    }

    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
    painter.setPen(toQColor(crossTab.style.color));
    for (std::size_t r = 0; r < rows; ++r) {
        double x = box.left();
        const double y = box.top() + r * rowHeight;
        for (std::size_t c = 0; c < columns; ++c) {
            const QRectF cell(x, y, widths[c], rowHeight);
            // Advanced before the skip below, since an empty or absent cell still takes up its
            // column.
            x += widths[c];
            if (c >= grid[r].size() || grid[r][c].empty())
                continue;
            const bool header = r == 0 || c == 0;
            // With totals shown, the last row and the last column hold them; the grid has to place
            // them there.
            const bool isTotal = crossTab.showTotals && (r + 1 == rows || c + 1 == columns);
            painter.setFont(header || isTotal ? bold : font);
            const int align = Qt::AlignVCenter | (c == 0 ? Qt::AlignLeft : Qt::AlignRight);
            painter.drawText(cell.adjusted(padding, 0, -padding, 0), align,
                             QString::fromUtf8(grid[r][c]));
        }
    }
    // The cell lines.
    painter.setPen(makePen(crossTab.grid.width, crossTab.grid.color, scale));
    // Vertical lines end at the last row or at the box, whichever comes first, so a short grid has
    // no lines hanging below it.
    const double bottom = std::min(box.bottom(), box.top() + rows * rowHeight);
    const double right = box.left() + total;
    // One more line than there are rows, to close the grid at the bottom; the column loop does the
    // same at the right.
    for (std::size_t r = 0; r <= rows; ++r) {
        const double y = box.top() + r * rowHeight;
        if (y <= box.bottom())
            painter.drawLine(QPointF(box.left(), y), QPointF(right, y));
    }
    double x = box.left();
    for (std::size_t c = 0; c <= columns; ++c) {
        painter.drawLine(QPointF(x, box.top()), QPointF(x, bottom));
        if (c < columns)
            x += widths[c];
    }
    painter.restore();
}

} // namespace

// Draws one object at its own position on the page. The save and restore around the dispatch are
// needed because several drawing functions leave the pen changed. A kind without a branch draws
// nothing and gives no compile error.
void drawObject(QPainter& painter, const ReportObject& object, const RenderScale& scale,
                RenderCache* cache) {
    installFontFallbacks();
    std::optional<RenderCache> localCache; // only when the caller keeps none
    // localCache is declared outside this expression so that the reference to its data stays valid
    // until the function returns.
    RenderCache::Data& data = cache ? cache->data() : localCache.emplace().data();
    const QRectF box = scale.toDevice(object.rect);
    painter.save();
    std::visit(
        [&](const auto& content) {
            using Kind = std::decay_t<decltype(content)>;
            if constexpr (std::is_same_v<Kind, TextObject>)
                drawText(painter, box, content, scale, data);
            else if constexpr (std::is_same_v<Kind, LineObject>)
                drawLine(painter, box, content, scale);
            else if constexpr (std::is_same_v<Kind, PictureObject>)
                drawPicture(painter, box, content, scale, data);
            else if constexpr (std::is_same_v<Kind, RichTextObject>)
                drawRichText(painter, box, content, scale, data);
            else if constexpr (std::is_same_v<Kind, CheckBoxObject>)
                drawCheckBox(painter, box, content, scale);
            else if constexpr (std::is_same_v<Kind, ShapeObject>)
                drawShape(painter, box, content, scale);
            else if constexpr (std::is_same_v<Kind, BarcodeObject>)
                drawBarcode(painter, box, content, scale);
            else if constexpr (std::is_same_v<Kind, ChartObject>)
                drawChart(painter, box, content, scale);
            else if constexpr (std::is_same_v<Kind, RoundRectObject>)
                drawRoundRect(painter, box, content, scale, data);
            else if constexpr (std::is_same_v<Kind, CrossTabObject>)
                drawCrossTab(painter, box, content, scale, data);
        },
        object.content);
    painter.restore();
}

// Tells whether an object's text needs more room than its box gives. Just text objects and rounded
// rectangles are measured; other kinds and empty texts give false. The scale and device must be
// those used for drawing, or the answer describes a different layout.
bool textOverflows(const ReportObject& object, const RenderScale& scale,
                   const QPaintDevice* device) {
    const std::string* text = nullptr;
    const TextStyle* style = nullptr;
    double padding = kTextPaddingMm * scale.pixelsPerMmX;
    if (const auto* plain = std::get_if<TextObject>(&object.content)) {
        text = &plain->text;
        style = &plain->style;
    } else if (const auto* round = std::get_if<RoundRectObject>(&object.content)) {
        text = &round->text;
        style = &round->style;
        // Rounded corners take extra room, so the padding must be the one drawRoundRect uses.
        padding = roundRectTextPadding(*round, scale);
    }
    if (!text || text->empty())
        return false;
    const QRectF inner =
        scale.toDevice(object.rect).normalized().adjusted(padding, padding, -padding, -padding);
    if (inner.width() <= 0 || inner.height() <= 0)
        return true;
    installFontFallbacks();
    const QFontMetricsF metrics(toQFont(style->font, scale.fontPointScale), device);
    // With word wrap, too much text shows mainly as extra height, but a single word wider than the
    // box still shows as extra width, so both are compared.
    const QRectF needed =
        metrics.boundingRect(inner, alignmentFlags(*style), QString::fromUtf8(*text));
    // Absorbs small rounding differences in font metrics: with 40 pixels of height, 40.4 still
    // fits and 40.6 overflows.
    constexpr double kTolerance = 0.5; // pixels
    return needed.height() > inner.height() + kTolerance ||
           needed.width() > inner.width() + kTolerance;
}

void drawPage(QPainter& painter, const PreparedPage& page, const RenderScale& scale,
              bool paintPaper, RenderCache* cache) {
    std::optional<RenderCache> localCache;
    // One cache serves the whole page even when the caller passes none, so a picture shared by
    // many objects is decoded once.
    RenderCache* used = cache ? cache : &localCache.emplace();
    const QSizeF paper = scale.toDevice(pageSizeMm(page.setup));
    painter.save();
    if (paintPaper)
        painter.fillRect(QRectF(QPointF(0, 0), paper), Qt::white);
    // List order is stacking order: later objects cover earlier ones.
    for (const ReportObject& object : page.objects)
        drawObject(painter, object, scale, used);
    painter.restore();
}

void drawPage(QPainter& painter, const PreparedPage& page, double zoom) {
    // The painter must already be active on a device, since an inactive one has a null device().
    drawPage(painter, page, RenderScale::forDevice(*painter.device(), zoom));
}

namespace {

QImage makeImage(QSizeF sizePx, double dpi, QImage::Format format) {
    // Rounds up so that a partial pixel at the edge is kept, and gives an empty size one pixel.
    const double width = std::ceil(std::max(1.0, sizePx.width()));
    const double height = std::ceil(std::max(1.0, sizePx.height()));
    // Checked before the casts below: both sides are at least 1, so a product within the limit
    // also keeps each side within int. A page of 210 x 297 mm passes at 600 dpi with about 35
    // million pixels, but fails at 1200 dpi with about 139 million.
    if (!(width * height <= kMaxImagePixels))
        throw Error(ErrorKind::Io, "an image of " + std::to_string(static_cast<long long>(width)) +
                                       " x " + std::to_string(static_cast<long long>(height)) +
                                       " pixels is too large");
    QImage image(static_cast<int>(width), static_cast<int>(height), format);
    if (image.isNull())
        throw Error(ErrorKind::Io, "out of memory for an image");
    // Records the resolution so that the image's logical dpi, which forDpi later reads, follows
    // the requested one. 300 dpi is stored as 11811 dots per metre.
    const int dotsPerMeter = static_cast<int>(std::lround(dpi / 0.0254));
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    return image;
}

} // namespace

// Returns the page on opaque white. Throws without a QGuiApplication, for a resolution that is not
// positive, and when the image is too large or cannot be allocated.
QImage renderPageToImage(const PreparedPage& page, double dpi, RenderCache* cache) {
    requireGuiApplication("rendering a page");
    // Written as a negation so that NaN, which fails every comparison, is refused as well.
    if (!(dpi > 0))
        throw Error(ErrorKind::Io, "the resolution must be positive");
    const QSizeF sizeMm = pageSizeMm(page.setup);
    QImage image =
        makeImage(QSizeF(sizeMm.width() * dpi / kMmPerInch, sizeMm.height() * dpi / kMmPerInch),
                  dpi, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // Off by default so that straight frames and grid lines stay sharp; shapes that need smooth
    // edges switch it on for themselves.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    // The image reports its dpi as a whole number, and the font scale makes up the difference:
    // 150.4 dpi is reported as 150, so fonts grow by 150.4 / 150. The paper is not painted again
    // because the image is already white.
    drawPage(painter, page, RenderScale::forDpi(dpi, image.logicalDpiY()), false, cache);
    painter.end();
    return image;
}

// Renders one object on a transparent ground. The margin leaves room for what is drawn beyond the
// box, such as the outer half of a frame line; a negative margin counts as zero.
QImage renderObjectToImage(const ReportObject& object, double dpi, double marginMm) {
    requireGuiApplication("rendering an object");
    if (!(dpi > 0))
        throw Error(ErrorKind::Io, "the resolution must be positive");
    marginMm = std::max(0.0, marginMm);
    // The margin is added on both sides: a 50 x 20 mm object with a margin of 2 covers 54 x 24 mm,
    // at 10 pixels per mm when dpi is 254.
    const QSizeF sizePx((object.rect.width + 2 * marginMm) * dpi / kMmPerInch,
                        (object.rect.height + 2 * marginMm) * dpi / kMmPerInch);
    QImage image = makeImage(sizePx, dpi, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // A copy is moved to the margin corner, so the place on the page has no effect and the
    // caller's object stays unchanged.
    ReportObject placed = object;
    placed.rect.x = marginMm;
    placed.rect.y = marginMm;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    drawObject(painter, placed, RenderScale::forDpi(dpi, image.logicalDpiY()));
    // Ends painting before the image is handed back, so that no active painter still refers to it.
    painter.end();
    return image;
}

} // namespace engine
