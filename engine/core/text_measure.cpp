#include "engine/core/text_measure.h"

#include "engine/core/error.h"
#include "engine/core/fonts.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <algorithm>
#include <memory>
#include <vector>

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

// The metrics of one font with what most texts need: the advance of each ASCII character and
// the height of one line.
struct FontMeasure {
    Font font;
    QFontMetricsF metrics;
    double asciiAdvance[128] = {};
    double lineHeight = 0;

    explicit FontMeasure(const Font& of) : font(of), metrics(toQFont(of), &measuringDevice()) {
        for (int c = 32; c < 127; ++c)
            asciiAdvance[c] = metrics.horizontalAdvance(QChar(c));
        lineHeight = metrics
                         .boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop,
                                       QStringLiteral("x"))
                         .height();
    }

    // Whether the text surely fits on one line of `width` px: printable ASCII whose advances,
    // with room to spare for shaping, add up to less (kerning only narrows Latin text).
    bool fitsOneLine(const std::string& text, double width) const {
        double sum = 0;
        for (unsigned char c : text) {
            if (c < 32 || c >= 127)
                return false;
            sum += asciiAdvance[c];
        }
        return sum * 1.05 + 1 < width;
    }
};

// The measures of the fonts used so far on this thread (reports use a handful of fonts).
FontMeasure& measureOf(const Font& font) {
    thread_local std::vector<std::unique_ptr<FontMeasure>> measures;
    for (auto& measure : measures)
        if (measure->font == font)
            return *measure;
    if (measures.size() >= 64)
        measures.clear();
    measures.push_back(std::make_unique<FontMeasure>(font));
    return *measures.back();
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
    const FontMeasure& measure = measureOf(style.font);
    if (measure.fitsOneLine(text, innerWidth))
        return measure.lineHeight / kPixelsPerMm + padding;
    int flags = Qt::AlignLeft | Qt::AlignTop;
    if (style.wordWrap)
        flags |= Qt::TextWordWrap;
    const QRectF bounds =
        measure.metrics.boundingRect(QRectF(0, 0, innerWidth, 1e6), flags, QString::fromUtf8(text));
    return bounds.height() / kPixelsPerMm + padding;
}

} // namespace engine
