// Barcodes through libzint: the symbol is encoded to zint's vector output and its rectangles
// are drawn into the object's box; the human-readable text is drawn by us underneath, so that
// it keeps its proportions when the bars are stretched.
#include "engine/render/barcode_geometry.h"
#include "engine/render/render_parts_internal.h"

#include <QPainter>
#include <algorithm>
#include <memory>
#include <optional>
#include <zint.h>

namespace engine::render_detail {

namespace {

struct SymbolDeleter {
    void operator()(zint_symbol* symbol) const { ZBarcode_Delete(symbol); }
};
using SymbolPtr = std::unique_ptr<zint_symbol, SymbolDeleter>;

bool allDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// zint's symbology for the kind and value, or a reason why the value does not fit the kind.
// EAN values are accepted with their check digit (which zint verifies) or without it (zint adds
// it); any other length would make zint choose another EAN variant, so it is refused here.
int symbologyFor(BarcodeKind kind, const std::string& value, std::string& problem) {
    switch (kind) {
    case BarcodeKind::Code128:
        return BARCODE_CODE128;
    case BarcodeKind::Code39:
        return BARCODE_CODE39;
    case BarcodeKind::QrCode:
        return BARCODE_QRCODE;
    case BarcodeKind::Ean8:
    case BarcodeKind::Ean13: {
        const std::size_t full = kind == BarcodeKind::Ean8 ? 8 : 13;
        if (!allDigits(value)) {
            problem = "EAN takes digits only";
            return 0;
        }
        if (value.size() == full)
            return BARCODE_EANX_CHK;
        if (value.size() == full - 1)
            return BARCODE_EANX;
        problem = "EAN-" + std::to_string(full) + " takes " + std::to_string(full - 1) + " or " +
                  std::to_string(full) + " digits";
        return 0;
    }
    }
    problem = "unknown symbology";
    return 0;
}

bool isLinear(BarcodeKind kind) {
    return kind != BarcodeKind::QrCode;
}

} // namespace

} // namespace engine::render_detail

namespace engine {

BarcodeGeometry barcodeGeometry(const BarcodeObject& barcode, const QRectF& box,
                                double unitsPerMm) {
    using namespace render_detail;
    BarcodeGeometry geometry;
    // The engine's own check first, so that the placeholder says what the designer says; zint
    // still refuses anything it cannot encode.
    std::string& problem = geometry.problem;
    problem = barcodeValueProblem(barcode.symbology, barcode.value).value_or("");
    const int symbology =
        problem.empty() ? symbologyFor(barcode.symbology, barcode.value, problem) : 0;
    SymbolPtr symbol;
    if (symbology != 0) {
        symbol.reset(ZBarcode_Create());
        if (!symbol) {
            problem = "out of memory";
        } else {
            symbol->symbology = symbology;
            symbol->input_mode = UNICODE_MODE;
            symbol->show_hrt = 0;
            const int result = ZBarcode_Encode_and_Buffer_Vector(
                symbol.get(), reinterpret_cast<const unsigned char*>(barcode.value.data()),
                static_cast<int>(barcode.value.size()), 0);
            if (result >= ZINT_ERROR || symbol->vector == nullptr)
                problem = symbol->errtxt[0] ? symbol->errtxt : "cannot encode";
        }
    }
    if (!problem.empty() || !symbol || symbol->vector == nullptr)
        return geometry;

    const zint_vector& vector = *symbol->vector;
    if (vector.width <= 0 || vector.height <= 0)
        return geometry;
    QRectF bars = box;
    const bool showText = barcode.showText && isLinear(barcode.symbology);
    if (showText) {
        // zint's readable text carries what it added (EAN check digit, Code 39 stars).
        geometry.readable = QString::fromUtf8(reinterpret_cast<const char*>(symbol->text));
        if (geometry.readable.isEmpty())
            geometry.readable = QString::fromUtf8(barcode.value);
        // The text takes a band under the bars: a quarter of the box, at most 4 mm.
        const double band = std::min(box.height() * 0.25, 4.0 * unitsPerMm);
        bars.setBottom(box.bottom() - band);
        geometry.textBox = QRectF(box.left(), bars.bottom(), box.width(), band);
    }
    double scaleX = bars.width() / vector.width;
    double scaleY = bars.height() / vector.height;
    QPointF origin = bars.topLeft();
    if (!isLinear(barcode.symbology)) {
        // Two-dimensional codes keep square modules, centred in the box.
        const double uniform = std::min(scaleX, scaleY);
        scaleX = scaleY = uniform;
        origin += QPointF((bars.width() - vector.width * uniform) / 2,
                          (bars.height() - vector.height * uniform) / 2);
    }
    for (const zint_vector_rect* rect = vector.rectangles; rect != nullptr; rect = rect->next)
        geometry.rectangles.push_back(
            {QRectF(origin.x() + rect->x * scaleX, origin.y() + rect->y * scaleY,
                    rect->width * scaleX, rect->height * scaleY),
             rect->colour == 8});
    for (const zint_vector_circle* circle = vector.circles; circle != nullptr;
         circle = circle->next)
        geometry.circles.push_back(
            {QPointF(origin.x() + circle->x * scaleX, origin.y() + circle->y * scaleY),
             circle->diameter / 2 * scaleX, circle->diameter / 2 * scaleY, circle->colour != 0});
    return geometry;
}

QString barcodePlaceholderMessage(const BarcodeObject& barcode, const std::string& problem) {
    return QStringLiteral("Invalid barcode \"%1\": %2")
        .arg(QString::fromUtf8(barcode.value), QString::fromUtf8(problem));
}

} // namespace engine

namespace engine::render_detail {

void drawBarcode(QPainter& painter, const QRectF& box, const BarcodeObject& barcode,
                 const RenderScale& scale) {
    fillBox(painter, box, barcode.fill);
    const BarcodeGeometry geometry = barcodeGeometry(barcode, box, scale.pixelsPerMmY);
    if (!geometry.problem.empty()) {
        drawPlaceholder(painter, box, barcodePlaceholderMessage(barcode, geometry.problem), scale);
        return;
    }
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QColor foreground = toQColor(barcode.color);
    for (const BarcodeGeometry::Module& module : geometry.rectangles)
        painter.fillRect(module.rect, module.white ? QColor(Qt::white) : foreground);
    for (const BarcodeGeometry::Dot& dot : geometry.circles) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(dot.white ? QColor(Qt::white) : foreground);
        painter.drawEllipse(dot.centre, dot.rx, dot.ry);
    }
    if (!geometry.readable.isEmpty()) {
        QFont font = labelFont(8, false, scale);
        // Fit the font to the band's height.
        font.setPixelSize(std::max(1, static_cast<int>(geometry.textBox.height() * 0.8)));
        painter.setFont(font);
        painter.setPen(foreground);
        painter.drawText(geometry.textBox, Qt::AlignHCenter | Qt::AlignVCenter, geometry.readable);
    }
    painter.restore();
}

} // namespace engine::render_detail
