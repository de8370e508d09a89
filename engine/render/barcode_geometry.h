// Where a barcode's modules and readable text go inside its box, as the renderer draws them;
// the PDF writer draws the same geometry as vector paths.
#pragma once

#include "engine/core/template.h"

#include <QRectF>
#include <QString>
#include <string>
#include <vector>

namespace engine {

struct BarcodeGeometry {
    std::string problem; // why the value cannot be drawn; empty when it can
    struct Module {
        QRectF rect;
        bool white = false; // a light module drawn over dark ones (zint's colour 8)
    };
    std::vector<Module> rectangles;
    struct Dot {
        QPointF centre;
        double rx = 0, ry = 0;
        bool white = false;
    };
    std::vector<Dot> circles;
    QString readable; // the text under the bars (empty when none is shown)
    QRectF textBox;
};

// The geometry inside `box`, in the box's units; `unitsPerMm` sizes the text band (at most
// 4 mm high).
BarcodeGeometry barcodeGeometry(const BarcodeObject& barcode, const QRectF& box, double unitsPerMm);
// What the placeholder of a barcode that cannot be drawn says: the value and `problem`.
QString barcodePlaceholderMessage(const BarcodeObject& barcode, const std::string& problem);

} // namespace engine
