// Pieces shared by the painters of the object kinds (not installed; engine_render only).
#pragma once

#include "engine/render/page_renderer.h"

#include <QColor>
#include <QFont>
#include <QPen>

class QPainter;

namespace engine::render_detail {

QColor toQColor(const Color& color);
// A pen of `points` width; 0 gives a cosmetic hairline.
QPen makePen(double points, const Color& color, const RenderScale& scale);
void fillBox(QPainter& painter, const QRectF& box, const Fill& fill);
void drawFrame(QPainter& painter, const QRectF& box, const Frame& frame, const RenderScale& scale);
// The default report family at `points` size for labels the template does not style.
QFont labelFont(double points, bool bold, const RenderScale& scale);
// A frame with a cross and a short message: what an object that cannot be drawn shows.
void drawPlaceholder(QPainter& painter, const QRectF& box, const QString& message,
                     const RenderScale& scale);

void drawBarcode(QPainter& painter, const QRectF& box, const BarcodeObject& barcode,
                 const RenderScale& scale);
void drawChart(QPainter& painter, const QRectF& box, const ChartObject& chart,
               const RenderScale& scale);

} // namespace engine::render_detail
