#include "engine/ui/common/page_painter.h"

#include "engine/core/expression.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>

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
        return "96385074";
    case BarcodeKind::Ean13:
        return "5901234123457";
    case BarcodeKind::QrCode:
        return "QR";
    }
    return "0";
}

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
    painter.setClipRect(box, Qt::IntersectClip);
    painter.setPen(QColor(110, 110, 110));
    painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, caption);
    painter.restore();
}

// The caption on a label along the bottom of the box, over what is drawn there.
void paintValueLabel(QPainter& painter, const QString& caption, const QRectF& box) {
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
    const QFontMetricsF metrics(painter.font());
    const double height = std::min(box.height(), metrics.height() + 2);
    const QRectF label(box.left(), box.bottom() - height, box.width(), height);
    painter.fillRect(label, QColor(255, 255, 225, 230));
    painter.setPen(QColor(60, 60, 140));
    painter.drawText(label.adjusted(2, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     metrics.elidedText(caption, Qt::ElideRight, label.width() - 4));
    painter.restore();
}

// Whether the designer knows what a text prints: it has no [expression] part, whose value could
// be longer or shorter than the expression written there.
bool printsAsDesigned(const ReportObject& object) {
    const std::string* text = nullptr;
    if (const auto* plain = std::get_if<TextObject>(&object.content))
        text = &plain->text;
    else if (const auto* round = std::get_if<RoundRectObject>(&object.content))
        text = &round->text;
    if (!text)
        return false;
    try {
        return !sharedParser().compileText(*text).hasExpressions();
    } catch (const std::exception&) {
        return false; // a faulty text is reported by the expression checks
    }
}

// A red corner and bottom edge: the text goes on beyond its box.
void paintOverflowMark(QPainter& painter, const QRectF& box) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double size = std::min({8.0, box.width(), box.height()});
    const QPointF corner = box.bottomRight();
    QPolygonF triangle;
    triangle << corner << corner - QPointF(size, 0) << corner - QPointF(0, size);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(220, 30, 30));
    painter.drawPolygon(triangle);
    QPen edge(QColor(220, 30, 30), 1, Qt::DashLine);
    painter.setPen(edge);
    painter.drawLine(box.bottomLeft(), box.bottomRight());
    painter.restore();
}

void paintOutline(QPainter& painter, const QRectF& box) {
    painter.save();
    QPen pen(QColor(160, 160, 160));
    pen.setStyle(Qt::DotLine);
    pen.setWidth(0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
    painter.restore();
}

// Draws a template object as the designer shows it; returns false when the renderer should
// draw it as it is.
bool paintDesignOnly(QPainter& painter, const ReportObject& object, const QRectF& box) {
    const ObjectKind kind = object.kind();
    if (kind != ObjectKind::Chart && kind != ObjectKind::CrossTab)
        return false;
    paintCaption(painter, designCaption(object), box);
    return true;
}

} // namespace

QString designCaption(const ReportObject& object) {
    if (const auto* chart = std::get_if<ChartObject>(&object.content))
        return QStringLiteral("Chart\n%1: %2 / %3")
            .arg(QString::fromStdString(chart->dataSet),
                 QString::fromStdString(chart->categoryColumn),
                 QString::fromStdString(chart->valueColumn));
    if (const auto* crossTab = std::get_if<CrossTabObject>(&object.content))
        return QStringLiteral("Cross-tab\n%1: %2 x %3 (%4)")
            .arg(QString::fromStdString(crossTab->dataSet),
                 QString::fromStdString(crossTab->rowField),
                 QString::fromStdString(crossTab->columnField),
                 QString::fromStdString(crossTab->valueField));
    if (const auto* barcode = std::get_if<BarcodeObject>(&object.content))
        return barcode->expression.empty()
                   ? QStringLiteral("No value expression")
                   : QStringLiteral("= %1").arg(QString::fromStdString(barcode->expression));
    return {};
}

void paintPaper(QPainter& painter, const PageSetup& setup, const PaperMapping& mapping) {
    const QSizeF size = pageSizeMm(setup);
    painter.fillRect(mapping.toDevice(Rect{0, 0, size.width(), size.height()}), Qt::white);
}

void paintObjects(QPainter& painter, const std::vector<ReportObject>& objects,
                  const PaperMapping& mapping, PaintMode mode) {
    const double deviceDpi = painter.device() ? painter.device()->logicalDpiY() : 96.0;
    const RenderScale scale = RenderScale::forDpi(mapping.pixelsPerMm * 25.4, deviceDpi);
    for (const ReportObject& object : objects) {
        const QRectF box = mapping.toDevice(object.rect);
        if (mode == PaintMode::Design && paintDesignOnly(painter, object, box)) {
            paintOutline(painter, box);
            continue;
        }
        painter.save();
        painter.translate(mapping.origin);
        const bool barcode = object.kind() == ObjectKind::Barcode;
        if (mode == PaintMode::Design && barcode) {
            // Bars of a sample value, faded, under the expression that gives the real one.
            ReportObject sample = object;
            auto& content = std::get<BarcodeObject>(sample.content);
            content.value = sampleBarcodeValue(content.symbology);
            content.showText = false;
            painter.setOpacity(0.35);
            drawObject(painter, sample, scale);
        } else {
            drawObject(painter, object, scale);
        }
        painter.restore();
        if (mode != PaintMode::Design)
            continue;
        if (barcode)
            paintValueLabel(painter, designCaption(object), box.normalized());
        if (!hasFrame(object))
            paintOutline(painter, box);
        if (printsAsDesigned(object) && textOverflows(object, scale, painter.device()))
            paintOverflowMark(painter, box.normalized());
    }
}

} // namespace engine::ui
