#include "engine/core/text_measure.h"

#include "engine/core/error.h"
#include "engine/core/render/fonts.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <algorithm>

namespace engine {

namespace {

// Measured at 72 dots per inch, one point is one pixel: font sizes need no conversion.
constexpr double kPixelsPerMm = 72 / 25.4;

// A device of 72 dpi for the metrics, made once per thread (QImage is not shared across them).
const QImage& measuringDevice() {
    thread_local QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32);
        const int dotsPerMeter = static_cast<int>(72 / 0.0254 + 0.5);
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        return image;
    }();
    return device;
}

} // namespace

double textBoxHeightMm(const std::string& text, const TextStyle& style, double widthMm) {
    if (!QGuiApplication::instance())
        throw Error(ErrorKind::Host, "measuring texts for a stretching band needs the fonts of a "
                                     "QGuiApplication, and none is running");
    const double padding = 2 * kTextBoxPaddingMm;
    if (text.empty())
        return padding;
    const double innerWidth = std::max(0.0, widthMm - padding) * kPixelsPerMm;
    QFontMetricsF metrics(toQFont(style.font), &measuringDevice());
    int flags = Qt::AlignLeft | Qt::AlignTop;
    if (style.wordWrap)
        flags |= Qt::TextWordWrap;
    const QRectF bounds =
        metrics.boundingRect(QRectF(0, 0, innerWidth, 1e6), flags, QString::fromUtf8(text));
    return bounds.height() / kPixelsPerMm + padding;
}

} // namespace engine
