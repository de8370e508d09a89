// Drawing of pages for the designer canvas and the preview, on top of the engine's page
// renderer. Positions are millimetres on the paper; a PaperMapping places the paper on the
// painter's device.
#pragma once

#include "engine/core/template.h"
#include "engine/render/page_renderer.h"

#include <QPointF>
#include <QRectF>
#include <QString>
#include <vector>

class QPainter;

namespace engine::ui {

struct PaperMapping {
    QPointF origin; // where the paper's top-left corner lies, in device pixels
    double pixelsPerMm = 1;

    QPointF toDevice(double xMm, double yMm) const {
        return origin + QPointF(xMm * pixelsPerMm, yMm * pixelsPerMm);
    }
    QRectF toDevice(const Rect& rect) const {
        return {toDevice(rect.x, rect.y),
                QSizeF(rect.width * pixelsPerMm, rect.height * pixelsPerMm)};
    }
    QPointF toPaper(QPointF device) const { return (device - origin) / pixelsPerMm; }
};

enum class PaintMode {
    Prepared, // the final look: what the preview shows and the printer receives
    // Objects as the template holds them: unframed ones with a faint outline, literal texts
    // (without expressions) cut at their box with a red mark, and what only prepare computes (a
    // barcode's value, a chart, a cross-tab) named in a caption.
    Design,
};

// The caption the designer writes over an object whose content only prepare computes, or ""
// for an object that shows its content as it is.
QString designCaption(const ReportObject& object);

// White paper (no border).
void paintPaper(QPainter& painter, const PageSetup& setup, const PaperMapping& mapping);
void paintObjects(QPainter& painter, const std::vector<ReportObject>& objects,
                  const PaperMapping& mapping, PaintMode mode);

} // namespace engine::ui
