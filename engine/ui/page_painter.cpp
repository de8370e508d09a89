/*
 * Paints white paper and a page's report objects, turning millimetre positions into device pixels
 * through the mapping. paintObjects passes objects on to drawObject, but in Design mode it shows
 * charts and cross-tabs as captions, gives barcodes a sample value and adds a dotted outline to
 * objects without a frame. Captions and outlines use boxes that already contain the paper's
 * origin, while drawObject runs on a painter translated to that origin.
 */
#include "engine/ui/page_painter.h"

#include <QPaintDevice>
#include <QPainter>

namespace engine::ui {

namespace {

// A value that each symbology can encode, so that a barcode looks like one while designing
// (its expression is only evaluated by prepare).
std::string sampleBarcodeValue(BarcodeKind symbology) {
    switch (symbology) {
    case BarcodeKind::Code128:
        return "12345678";
    case BarcodeKind::Code39:
        return "CODE39";
    case BarcodeKind::Ean8:
        // The last digit must be a valid check digit: 3 * (9+3+5+7) + (6+8+0) = 86, and 4 more
        // makes 90.
        return "96385074";
    case BarcodeKind::Ean13:
        return "5901234123457";
    case BarcodeKind::QrCode:
        return "QR";
    }
    return "0";
}

// The visitor decides per content type at compile time: a type with a frame member is asked about
// that frame, and of the rest just lines, shapes and round rectangles count as framed.
bool hasFrame(const ReportObject& object) {
    return std::visit(
        [](const auto& content) {
            using Kind = std::decay_t<decltype(content)>;
            if constexpr (requires { content.frame; })
                return content.frame.any();
            else
                return std::is_same_v<Kind, LineObject> || std::is_same_v<Kind, ShapeObject> ||
                       std::is_same_v<Kind, RoundRectObject>;
        },
        object.content);
}

// A caption in the middle of an object whose content only exists after prepare.
void paintCaption(QPainter& painter, const QString& caption, const QRectF& box) {
    painter.save();
    // Intersecting keeps the clip the caller may have set; replacing it would let long captions
    // paint outside that area.
    painter.setClipRect(box, Qt::IntersectClip);
    painter.setPen(QColor(110, 110, 110));
    painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, caption);
    painter.restore();
}

void paintOutline(QPainter& painter, const QRectF& box) {
    painter.save();
    QPen pen(QColor(160, 160, 160));
    pen.setStyle(Qt::DotLine);
    // Width 0 is a cosmetic pen: one device pixel at whatever zoom.
    pen.setWidth(0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
    painter.restore();
}

// Draws a template object as the designer shows it; returns false when the renderer should
// draw it as it is.
bool paintDesignOnly(QPainter& painter, const ReportObject& object, const QRectF& box) {
    if (const auto* chart = std::get_if<ChartObject>(&object.content)) {
        paintCaption(painter,
                     QStringLiteral("Chart\n%1: %2 / %3")
                         .arg(QString::fromStdString(chart->dataSet),
                              QString::fromStdString(chart->categoryColumn),
                              QString::fromStdString(chart->valueColumn)),
                     box);
        return true;
    }
    if (const auto* crossTab = std::get_if<CrossTabObject>(&object.content)) {
        paintCaption(painter,
                     QStringLiteral("Cross-tab\n%1: %2 x %3 (%4)")
                         .arg(QString::fromStdString(crossTab->dataSet),
                              QString::fromStdString(crossTab->rowField),
                              QString::fromStdString(crossTab->columnField),
                              QString::fromStdString(crossTab->valueField)),
                     box);
        return true;
    }
    return false;
}

} // namespace

void paintPaper(QPainter& painter, const PageSetup& setup, const PaperMapping& mapping) {
    const QSizeF size = pageSizeMm(setup);
    painter.fillRect(mapping.toDevice(Rect{0, 0, size.width(), size.height()}), Qt::white);
}

void paintObjects(QPainter& painter, const std::vector<ReportObject>& objects,
                  const PaperMapping& mapping, PaintMode mode) {
    const double deviceDpi = painter.device() ? painter.device()->logicalDpiY() : 96.0;
    // Pixels per millimetre times 25.4 gives dots per inch: a mapping of 4 pixels per millimetre
    // draws at 101.6 dpi.
    const RenderScale scale = RenderScale::forDpi(mapping.pixelsPerMm * 25.4, deviceDpi);
    for (const ReportObject& object : objects) {
        const QRectF box = mapping.toDevice(object.rect);
        if (mode == PaintMode::Design && paintDesignOnly(painter, object, box)) {
            paintOutline(painter, box);
            continue;
        }
        painter.save();
        painter.translate(mapping.origin);
        if (mode == PaintMode::Design && object.kind() == ObjectKind::Barcode) {
            // The objects are const and belong to the caller, so the sample value goes into a
            // copy.
            ReportObject sample = object;
            auto& barcode = std::get<BarcodeObject>(sample.content);
            barcode.value = sampleBarcodeValue(barcode.symbology);
            drawObject(painter, sample, scale);
        } else {
            drawObject(painter, object, scale);
        }
        // Undoes the translation before the outline is drawn, since box already includes the
        // origin and would be shifted twice.
        painter.restore();
        if (mode == PaintMode::Design && !hasFrame(object))
            paintOutline(painter, box);
    }
}

} // namespace engine::ui
