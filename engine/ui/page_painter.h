// Drawing of a page's objects with QPainter, for the designer canvas, the preview and printing.
// Positions are millimetres on the paper; `pixelsPerMm` maps them to the painter's device and
// `origin` is where the paper's top-left corner lies on it.
#pragma once

#include "engine/core/template.h"

#include <QPointF>
#include <QRectF>
#include <vector>

class QPainter;

namespace engine::ui {

struct PaperMapping {
    QPointF origin;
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

// The page as it lies (landscape swaps the paper's sides), in mm.
QSizeF pageSizeMm(const PageSetup& setup);

enum class PaintMode {
    Prepared, // the final look: what the preview shows and the printer receives
    Design,   // objects as templates hold them, with a faint outline around unframed ones
};

// White paper (no border).
void paintPaper(QPainter& painter, const PageSetup& setup, const PaperMapping& mapping);
void paintObjects(QPainter& painter, const std::vector<ReportObject>& objects,
                  const PaperMapping& mapping, PaintMode mode);
void paintObject(QPainter& painter, const ReportObject& object, const PaperMapping& mapping,
                 PaintMode mode);

// The text a reader sees in an object (for the preview's find): texts, rich text as plain
// text, the barcode's value and the cells of a cross-tab, one per line.
std::string visibleText(const ReportObject& object);

} // namespace engine::ui
