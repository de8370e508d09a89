// Charts: bar, line and pie over the prepared points, with the title on top, category labels
// under bars and points (a legend for the pie) and the values as labels.
#include "engine/core/value.h"
#include "engine/render/render_parts_internal.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace engine::render_detail {

namespace {

// Numbers as report texts write them ("2.5", "3").
QString valueLabel(double value) {
    return QString::fromStdString(formatNumber(value));
}

// Shades of the base colour for pie slices: same hue, lightness spread from dark to light.
QColor shade(const QColor& base, std::size_t index, std::size_t count) {
    // Qt reports hue -1 for a grey; its saturation is 0, so taking hue 0 instead leaves the colour
    // unchanged. The base's alpha is not passed on, so slices are opaque.
    float hue = 0, saturation = 0, lightness = 0, alpha = 1;
    base.getHslF(&hue, &saturation, &lightness, &alpha);
    // Three slices get t = 0, 0.5 and 1, thus lightness 0.25, 0.525 and 0.8; a single slice gets
    // the middle one, which also avoids dividing by zero.
    const double t = count > 1 ? static_cast<double>(index) / static_cast<double>(count - 1) : 0.5;
    return QColor::fromHslF(hue < 0 ? 0 : hue, saturation, 0.25 + 0.55 * t);
}

// The value axis: `low` falls on the area's bottom edge and `high` on its top. toY divides by high
// - low, so the two must differ, which rangeOf ensures.
struct ValueRange {
    double low = 0;
    double high = 1;
    double toY(double value, const QRectF& area) const {
        return area.bottom() - (value - low) / (high - low) * area.height();
    }
};

ValueRange rangeOf(const std::vector<ChartPoint>& points) {
    // Starting from 0 keeps the zero line inside the plot: values 3 and 8 give 0 to 8, values -5
    // and -2 give -5 to 0.
    ValueRange range{0, 0};
    for (const ChartPoint& point : points) {
        range.low = std::min(range.low, point.value);
        range.high = std::max(range.high, point.value);
    }
    // Reached when the values are all zero; the range then becomes 0 to 1, so that toY has
    // something to divide by.
    if (!(range.high > range.low))
        range.high = range.low + 1;
    return range;
}

// Each point gets a slot of equal width that holds its bar or line point, its value label and its
// category. Expects at least one point, since the slot width is divided by their number; drawChart
// handles the empty chart itself.
void drawBarsOrLine(QPainter& painter, const QRectF& area, const ChartObject& chart,
                    const RenderScale& scale) {
    const QFont font = labelFont(7, false, scale);
    // Measured for the painter's device, so that line heights and elided widths match the
    // resolution drawn at.
    const QFontMetricsF metrics(font, painter.device());
    const double lineHeight = metrics.height();
    const QRectF categoryBand(area.left(), area.bottom() - lineHeight * 1.2, area.width(),
                              lineHeight * 1.2);
    // Room for the value labels above the highest and below the lowest point.
    const QRectF plot(area.left(), area.top() + lineHeight, area.width(),
                      categoryBand.top() - area.top() - 2 * lineHeight);
    // The category band and the two label rows take 3.2 line heights, so an area no taller than
    // that stays empty, without even an axis.
    if (plot.height() <= 0 || plot.width() <= 0)
        return;
    const ValueRange range = rangeOf(chart.points);
    const std::size_t count = chart.points.size();
    const double slot = plot.width() / static_cast<double>(count);
    // Where zero lies: the plot's bottom when no value is negative, its top when none is positive.
    const double baseline = range.toY(0, plot);
    const QColor color = toQColor(chart.color);

    painter.setFont(font);
    QPolygonF line;
    for (std::size_t i = 0; i < count; ++i) {
        const ChartPoint& point = chart.points[i];
        // The middle of the slot: four points over a width of 200 have slots of 50 and centres at
        // 25, 75, 125 and 175 from the left, with bars 30 wide.
        const double center = plot.left() + slot * (static_cast<double>(i) + 0.5);
        const double y = range.toY(point.value, plot);
        if (chart.chart == ChartKind::Bar) {
            const double width = slot * 0.6;
            // Taking the smaller y as the top keeps the rectangle's height positive for negative
            // values too, whose bars hang down from the baseline.
            painter.fillRect(QRectF(QPointF(center - width / 2, std::min(y, baseline)),
                                    QPointF(center + width / 2, std::max(y, baseline))),
                             color);
        } else {
            line << QPointF(center, y);
        }
        // The value over a positive point, under a negative one.
        const QRectF valueBox(center - slot / 2, point.value >= 0 ? y - lineHeight : y, slot,
                              lineHeight);
        painter.setPen(Qt::black);
        painter.drawText(valueBox, Qt::AlignCenter,
                         metrics.elidedText(valueLabel(point.value), Qt::ElideRight, slot));
        const QRectF categoryBox(center - slot / 2, categoryBand.top(), slot,
                                 categoryBand.height());
        painter.drawText(
            categoryBox, Qt::AlignCenter,
            metrics.elidedText(QString::fromUtf8(point.category), Qt::ElideRight, slot));
    }
    // Drawn after the loop, once all points are known, and therefore over the labels. The save and
    // restore keep antialiasing, pen and brush from reaching the axis line below.
    if (chart.chart == ChartKind::Line && !line.isEmpty()) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPen pen = makePen(1.5, chart.color, scale);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.drawPolyline(line);
        painter.setBrush(color);
        const double marker = 0.8 * scale.pixelsPerMmX;
        // The size is a radius, so a marker is 1.6 mm across before its outline. A single point
        // shows up through its marker alone.
        for (const QPointF& point : line)
            painter.drawEllipse(point, marker, marker);
        painter.restore();
    }
    // The axis comes last, so that it stays visible over the bars that start on it.
    painter.setPen(makePen(0.5, Color{96, 96, 96}, scale));
    painter.drawLine(QPointF(plot.left(), baseline), QPointF(plot.right(), baseline));
}

// Negative values count as zero in the total and in the slices. With a total of zero no slice is
// drawn, but the legend still lists the points.
void drawPie(QPainter& painter, const QRectF& area, const ChartObject& chart,
             const RenderScale& scale) {
    double total = 0;
    for (const ChartPoint& point : chart.points)
        total += std::max(0.0, point.value);
    const QFont font = labelFont(7, false, scale);
    const QFontMetricsF metrics(font, painter.device());

    // Pie on the left, legend (category, value, share) on the right.
    const double legendWidth = area.width() * 0.5;
    const double diameter = std::min(area.height(), area.width() - legendWidth) * 0.95;
    if (diameter <= 0)
        return;
    const QRectF pie(area.left() + (area.width() - legendWidth - diameter) / 2,
                     area.top() + (area.height() - diameter) / 2, diameter, diameter);
    const QColor base = toQColor(chart.color);
    const std::size_t count = chart.points.size();

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The white outline separates neighbouring slices and is at least one pixel wide at low
    // resolutions.
    painter.setPen(QPen(Qt::white, std::max(1.0, scale.pointsToPixels(0.5))));
    double angle = 90.0; // from twelve o'clock, clockwise
    for (std::size_t i = 0; i < count && total > 0; ++i) {
        const double value = std::max(0.0, chart.points[i].value);
        const double span = value / total * 360.0;
        painter.setBrush(shade(base, i, count));
        // Qt takes angles in sixteenths of a degree, counterclockwise when positive, hence the
        // negative span. Values 1 and 3 give spans of 90 and 270 degrees: the first slice starts
        // at 1440 and runs -1440, the second starts at 0 and runs -4320.
        painter.drawPie(pie, static_cast<int>(std::lround(angle * 16)),
                        -static_cast<int>(std::lround(span * 16)));
        angle -= span;
    }
    painter.restore();

    painter.setFont(font);
    const double lineHeight = metrics.height() * 1.3;
    const double swatch = metrics.height() * 0.8;
    // Centres the legend vertically; one taller than the area starts at the top instead of above
    // it.
    double y = area.top() + std::max(0.0, (area.height() - lineHeight * count) / 2);
    const double left = area.right() - legendWidth + swatch;
    // Rows that would pass the bottom edge are left out; the half unit of tolerance keeps a last
    // row that misses only by rounding.
    for (std::size_t i = 0; i < count && y + lineHeight <= area.bottom() + 0.5; ++i) {
        const ChartPoint& point = chart.points[i];
        painter.fillRect(QRectF(left, y + (lineHeight - swatch) / 2, swatch, swatch),
                         shade(base, i, count));
        // The share is clamped as the slices are, while the label keeps the real value: a point of
        // -2 reads "-2 (0.0%)".
        const double share = total > 0 ? std::max(0.0, point.value) / total * 100.0 : 0.0;
        // The texts go in through one arg call, so a "%1" within a category is not taken for a
        // placeholder.
        const QString label = QStringLiteral("%1: %2 (%3%)")
                                  .arg(QString::fromUtf8(point.category), valueLabel(point.value),
                                       QString::number(share, 'f', 1));
        const QRectF textBox(left + swatch * 1.5, y, area.right() - left - swatch * 1.5,
                             lineHeight);
        painter.setPen(Qt::black);
        painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(label, Qt::ElideRight, textBox.width()));
        y += lineHeight;
    }
}

} // namespace

// Paints the background, then title and plot clipped to the box, and the frame on top. The title
// takes its height off the area before the chart kind's own function receives the rest.
void drawChart(QPainter& painter, const QRectF& box, const ChartObject& chart,
               const RenderScale& scale) {
    fillBox(painter, box, chart.fill);
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
    const double padding = 1.5 * scale.pixelsPerMmX;
    QRectF area = box.adjusted(padding, padding, -padding, -padding);
    if (!chart.title.empty()) {
        const QFont titleFont = labelFont(10, true, scale);
        const double height = QFontMetricsF(titleFont, painter.device()).height() * 1.3;
        painter.setFont(titleFont);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(area.left(), area.top(), area.width(), height), Qt::AlignCenter,
                         QString::fromUtf8(chart.title));
        area.setTop(area.top() + height);
    }
    if (area.height() > 0 && area.width() > 0) {
        // Must come before the choice of chart kind, as the slot width depends on there being
        // points.
        if (chart.points.empty()) {
            painter.setFont(labelFont(8, false, scale));
            painter.setPen(Qt::gray);
            painter.drawText(area, Qt::AlignCenter, QStringLiteral("No data"));
        } else if (chart.chart == ChartKind::Pie) {
            drawPie(painter, area, chart, scale);
        } else {
            drawBarsOrLine(painter, area, chart, scale);
        }
    }
    // Lifts the clip before the frame is drawn, so that a stroke reaching past the box edge is not
    // cut off by it.
    painter.restore();
    drawFrame(painter, box, chart.frame, scale);
}

} // namespace engine::render_detail
