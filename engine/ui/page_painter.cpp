#include "engine/ui/page_painter.h"

#include <QFont>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace engine::ui {

namespace {

constexpr double kMmPerPoint = 25.4 / 72.0;
constexpr double kTextPaddingMm = 0.5;

QColor toQColor(Color color) {
    return QColor(color.red, color.green, color.blue);
}

QString toQt(const std::string& text) {
    return QString::fromStdString(text);
}

// A width in points as device pixels; never thinner than one device pixel so hairlines show.
double penWidth(double points, const PaperMapping& mapping) {
    return std::max(1.0, points * kMmPerPoint * mapping.pixelsPerMm);
}

QPen toQPen(const Pen& pen, const PaperMapping& mapping) {
    QPen result(toQColor(pen.color));
    result.setWidthF(penWidth(pen.width, mapping));
    result.setCapStyle(Qt::FlatCap);
    return result;
}

QFont toQFont(const Font& font, const PaperMapping& mapping, const QPainter& painter) {
    QFont result(toQt(font.family));
    const double pixels = font.size * kMmPerPoint * mapping.pixelsPerMm;
    const int dpi = painter.device() ? painter.device()->logicalDpiY() : 96;
    result.setPointSizeF(std::max(0.5, pixels * 72.0 / std::max(1, dpi)));
    result.setBold(font.bold);
    result.setItalic(font.italic);
    result.setUnderline(font.underline);
    return result;
}

void paintFill(QPainter& painter, const Fill& fill, const QRectF& box) {
    if (fill)
        painter.fillRect(box, toQColor(*fill));
}

void paintFrame(QPainter& painter, const Frame& frame, const QRectF& box,
                const PaperMapping& mapping) {
    if (!frame.any())
        return;
    painter.save();
    QPen pen(toQColor(frame.color));
    pen.setWidthF(penWidth(frame.width, mapping));
    pen.setCapStyle(Qt::SquareCap);
    painter.setPen(pen);
    if (frame.left)
        painter.drawLine(box.topLeft(), box.bottomLeft());
    if (frame.top)
        painter.drawLine(box.topLeft(), box.topRight());
    if (frame.right)
        painter.drawLine(box.topRight(), box.bottomRight());
    if (frame.bottom)
        painter.drawLine(box.bottomLeft(), box.bottomRight());
    painter.restore();
}

int alignmentFlags(const TextStyle& style) {
    int flags = 0;
    switch (style.hAlign) {
    case HAlign::Left:
    case HAlign::Justify:
        flags |= Qt::AlignLeft;
        break;
    case HAlign::Center:
        flags |= Qt::AlignHCenter;
        break;
    case HAlign::Right:
        flags |= Qt::AlignRight;
        break;
    }
    switch (style.vAlign) {
    case VAlign::Top:
        flags |= Qt::AlignTop;
        break;
    case VAlign::Center:
        flags |= Qt::AlignVCenter;
        break;
    case VAlign::Bottom:
        flags |= Qt::AlignBottom;
        break;
    }
    if (style.wordWrap)
        flags |= Qt::TextWordWrap;
    return flags;
}

void paintText(QPainter& painter, const std::string& text, const TextStyle& style,
               const QRectF& box, const PaperMapping& mapping) {
    if (text.empty())
        return;
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
    painter.setFont(toQFont(style.font, mapping, painter));
    painter.setPen(toQColor(style.color));
    const double padding = kTextPaddingMm * mapping.pixelsPerMm;
    painter.drawText(box.adjusted(padding, padding, -padding, -padding), alignmentFlags(style),
                     toQt(text));
    painter.restore();
}

// A light dotted outline, so that objects without a frame stay visible while designing.
void paintDesignOutline(QPainter& painter, const QRectF& box) {
    painter.save();
    QPen pen(QColor(160, 160, 160));
    pen.setStyle(Qt::DotLine);
    pen.setWidth(0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
    painter.restore();
}

// A caption in the middle of an object whose content only exists after prepare.
void paintPlaceholder(QPainter& painter, const QString& caption, const QRectF& box) {
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
    painter.setPen(QColor(120, 120, 120));
    painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, caption);
    painter.restore();
}

void paintPicture(QPainter& painter, const PictureObject& picture, const QRectF& box) {
    if (picture.picture.empty())
        return;
    const auto& bytes = picture.picture.bytes();
    QImage image = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()));
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        return;
    QRectF target = box;
    if (picture.scaling != PictureScaling::Stretch) {
        QSizeF size = image.size();
        if (picture.scaling == PictureScaling::KeepAspect) {
            size.scale(box.size(), Qt::KeepAspectRatio);
        } else {
            // Center: the picture at 96 dpi on the paper, scaled to the device.
            const double scale = painter.device() ? painter.device()->logicalDpiX() / 96.0 : 1.0;
            size *= scale;
        }
        target = QRectF(QPointF(0, 0), size);
        target.moveCenter(box.center());
    }
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
    painter.restore();
}

void paintRichText(QPainter& painter, const RichTextObject& rich, const QRectF& box,
                   const PaperMapping& mapping) {
    // The document is laid out in 96-dpi pixels and scaled to the device.
    constexpr double kLayoutPixelsPerMm = 96.0 / 25.4;
    QTextDocument document;
    document.setDocumentMargin(kTextPaddingMm * kLayoutPixelsPerMm);
    document.setHtml(toQt(rich.html));
    document.setTextWidth(box.width() / mapping.pixelsPerMm * kLayoutPixelsPerMm);
    const double scale = mapping.pixelsPerMm / kLayoutPixelsPerMm;
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
    painter.translate(box.topLeft());
    painter.scale(scale, scale);
    document.drawContents(&painter, QRectF(0, 0, box.width() / scale, box.height() / scale));
    painter.restore();
}

void paintCheckBox(QPainter& painter, const CheckBoxObject& check, const QRectF& box,
                   const PaperMapping& mapping, PaintMode mode) {
    const bool marked = mode == PaintMode::Prepared ? check.checked : true;
    if (!marked)
        return;
    const double side = std::min(box.width(), box.height()) * 0.7;
    QRectF mark(0, 0, side, side);
    mark.moveCenter(box.center());
    painter.save();
    QPen pen(toQColor(check.markColor));
    pen.setWidthF(std::max(1.0, 0.4 * mapping.pixelsPerMm));
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    if (check.mark == CheckMark::Cross) {
        painter.drawLine(mark.topLeft(), mark.bottomRight());
        painter.drawLine(mark.topRight(), mark.bottomLeft());
    } else {
        const QPointF points[] = {
            {mark.left(), mark.top() + side * 0.55},
            {mark.left() + side * 0.38, mark.bottom()},
            {mark.right(), mark.top()},
        };
        painter.drawPolyline(points, 3);
    }
    painter.restore();
}

QPolygonF shapePolygon(ShapeKind shape, const QRectF& box) {
    if (shape == ShapeKind::Triangle)
        return QPolygonF(
            {QPointF(box.center().x(), box.top()), box.bottomRight(), box.bottomLeft()});
    return QPolygonF({QPointF(box.center().x(), box.top()), QPointF(box.right(), box.center().y()),
                      QPointF(box.center().x(), box.bottom()),
                      QPointF(box.left(), box.center().y())});
}

void paintShape(QPainter& painter, const ShapeObject& shape, const QRectF& box,
                const PaperMapping& mapping) {
    painter.save();
    painter.setPen(toQPen(shape.outline, mapping));
    painter.setBrush(shape.fill ? QBrush(toQColor(*shape.fill)) : QBrush(Qt::NoBrush));
    switch (shape.shape) {
    case ShapeKind::Rectangle:
        painter.drawRect(box);
        break;
    case ShapeKind::Ellipse:
        painter.drawEllipse(box);
        break;
    case ShapeKind::Triangle:
    case ShapeKind::Diamond:
        painter.drawPolygon(shapePolygon(shape.shape, box));
        break;
    }
    painter.restore();
}

// A simple bar pattern derived from the value, with the value below: enough to see where a
// barcode sits and what it holds.
void paintBarcode(QPainter& painter, const BarcodeObject& barcode, const QRectF& box,
                  const PaperMapping& mapping, PaintMode mode) {
    paintFill(painter, barcode.fill, box);
    const std::string& shown = mode == PaintMode::Prepared ? barcode.value : barcode.expression;
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
    const double textHeight =
        barcode.showText ? std::min(box.height() * 0.3, 4 * mapping.pixelsPerMm) : 0.0;
    const QRectF bars = box.adjusted(0, 0, 0, -textHeight);
    const QColor ink = toQColor(barcode.color);
    if (barcode.symbology == BarcodeKind::QrCode) {
        const double side = std::min(bars.width(), bars.height());
        const int cells = 21;
        const double cell = side / cells;
        std::uint32_t seed = 2166136261u;
        for (unsigned char c : shown)
            seed = (seed ^ c) * 16777619u;
        for (int row = 0; row < cells; ++row) {
            for (int column = 0; column < cells; ++column) {
                seed = seed * 1103515245u + 12345u;
                if ((seed >> 16) & 1)
                    painter.fillRect(
                        QRectF(bars.left() + column * cell, bars.top() + row * cell, cell, cell),
                        ink);
            }
        }
    } else {
        std::vector<int> widths{2, 1};
        for (unsigned char c : shown) {
            widths.push_back(1 + (c & 3));
            widths.push_back(1 + ((c >> 2) & 1));
        }
        widths.insert(widths.end(), {2, 1, 1});
        int total = 0;
        for (int width : widths)
            total += width;
        const double unit = bars.width() / std::max(1, total);
        double x = bars.left();
        for (std::size_t i = 0; i < widths.size(); ++i) {
            if (i % 2 == 0)
                painter.fillRect(QRectF(x, bars.top(), widths[i] * unit, bars.height()), ink);
            x += widths[i] * unit;
        }
    }
    if (barcode.showText && textHeight > 0) {
        QFont font = painter.font();
        const int dpi = painter.device() ? painter.device()->logicalDpiY() : 96;
        font.setPointSizeF(std::max(0.5, textHeight * 0.8 * 72.0 / std::max(1, dpi)));
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(QRectF(box.left(), bars.bottom(), box.width(), textHeight),
                         Qt::AlignCenter, toQt(shown));
    }
    painter.restore();
}

void paintChart(QPainter& painter, const ChartObject& chart, const QRectF& box,
                const PaperMapping& mapping, PaintMode mode) {
    if (mode == PaintMode::Design || chart.points.empty()) {
        paintPlaceholder(
            painter,
            QStringLiteral("Chart\n%1: %2 / %3")
                .arg(toQt(chart.dataSet), toQt(chart.categoryColumn), toQt(chart.valueColumn)),
            box);
        return;
    }
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
    const double pad = 2 * mapping.pixelsPerMm;
    QRectF area = box.adjusted(pad, pad, -pad, -pad);
    if (!chart.title.empty()) {
        const QRectF titleBox(area.left(), area.top(), area.width(), 5 * mapping.pixelsPerMm);
        painter.setPen(Qt::black);
        painter.drawText(titleBox, Qt::AlignCenter, toQt(chart.title));
        area.setTop(titleBox.bottom());
    }
    double maximum = 0;
    double sum = 0;
    for (const ChartPoint& point : chart.points) {
        maximum = std::max(maximum, point.value);
        sum += std::max(0.0, point.value);
    }
    const QColor color = toQColor(chart.color);
    const double count = static_cast<double>(chart.points.size());
    if (chart.chart == ChartKind::Pie) {
        const double side = std::min(area.width(), area.height());
        QRectF pie(0, 0, side, side);
        pie.moveCenter(area.center());
        double angle = 90 * 16;
        for (std::size_t i = 0; i < chart.points.size(); ++i) {
            const double span = sum > 0 ? std::max(0.0, chart.points[i].value) / sum * 360 * 16 : 0;
            painter.setBrush(color.lighter(100 + static_cast<int>(i * 120 / count)));
            painter.setPen(Qt::white);
            painter.drawPie(pie, static_cast<int>(angle), static_cast<int>(-span));
            angle -= span;
        }
    } else if (maximum > 0) {
        const double step = area.width() / count;
        QPolygonF line;
        for (std::size_t i = 0; i < chart.points.size(); ++i) {
            const double height = std::max(0.0, chart.points[i].value) / maximum * area.height();
            const QRectF bar(area.left() + i * step + step * 0.15, area.bottom() - height,
                             step * 0.7, height);
            if (chart.chart == ChartKind::Bar)
                painter.fillRect(bar, color);
            else
                line << QPointF(bar.center().x(), bar.top());
        }
        if (!line.isEmpty()) {
            QPen pen(color);
            pen.setWidthF(std::max(1.0, 0.5 * mapping.pixelsPerMm));
            painter.setPen(pen);
            painter.drawPolyline(line);
        }
    }
    painter.restore();
}

void paintCrossTab(QPainter& painter, const CrossTabObject& crossTab, const QRectF& box,
                   const PaperMapping& mapping, PaintMode mode) {
    std::vector<std::vector<std::string>> grid;
    if (mode == PaintMode::Prepared) {
        try {
            grid = crossTabGrid(crossTab);
        } catch (const std::exception&) {
            grid.clear();
        }
    }
    if (grid.empty()) {
        paintPlaceholder(painter,
                         QStringLiteral("Cross-tab\n%1: %2 x %3 (%4)")
                             .arg(toQt(crossTab.dataSet), toQt(crossTab.rowField),
                                  toQt(crossTab.columnField), toQt(crossTab.valueField)),
                         box);
        return;
    }
    const double rowHeight = (crossTab.style.font.size * kMmPerPoint + 2) * mapping.pixelsPerMm;
    std::size_t columns = 0;
    for (const auto& row : grid)
        columns = std::max(columns, row.size());
    const double columnWidth = box.width() / static_cast<double>(std::max<std::size_t>(1, columns));
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
    for (std::size_t r = 0; r < grid.size(); ++r) {
        for (std::size_t c = 0; c < grid[r].size(); ++c) {
            const QRectF cell(box.left() + c * columnWidth, box.top() + r * rowHeight, columnWidth,
                              rowHeight);
            painter.setPen(toQPen(crossTab.grid, mapping));
            painter.drawRect(cell);
            TextStyle style = crossTab.style;
            style.wordWrap = false;
            style.vAlign = VAlign::Center;
            style.hAlign = (r == 0 || c == 0) ? HAlign::Left : HAlign::Right;
            paintText(painter, grid[r][c], style, cell, mapping);
        }
    }
    painter.restore();
}

} // namespace

QSizeF pageSizeMm(const PageSetup& setup) {
    if (setup.orientation == Orientation::Landscape)
        return {setup.paperHeight, setup.paperWidth};
    return {setup.paperWidth, setup.paperHeight};
}

void paintPaper(QPainter& painter, const PageSetup& setup, const PaperMapping& mapping) {
    const QSizeF size = pageSizeMm(setup);
    painter.fillRect(mapping.toDevice(Rect{0, 0, size.width(), size.height()}), Qt::white);
}

void paintObjects(QPainter& painter, const std::vector<ReportObject>& objects,
                  const PaperMapping& mapping, PaintMode mode) {
    for (const ReportObject& object : objects)
        paintObject(painter, object, mapping, mode);
}

void paintObject(QPainter& painter, const ReportObject& object, const PaperMapping& mapping,
                 PaintMode mode) {
    const QRectF box = mapping.toDevice(object.rect);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    bool framed = true;
    std::visit(
        [&](const auto& content) {
            using Kind = std::decay_t<decltype(content)>;
            if constexpr (std::is_same_v<Kind, TextObject>) {
                paintFill(painter, content.fill, box);
                paintText(painter, content.text, content.style, box, mapping);
                paintFrame(painter, content.frame, box, mapping);
                framed = content.frame.any();
            } else if constexpr (std::is_same_v<Kind, LineObject>) {
                painter.setPen(toQPen(content.pen, mapping));
                painter.drawLine(box.topLeft(), box.bottomRight());
            } else if constexpr (std::is_same_v<Kind, PictureObject>) {
                paintFill(painter, content.fill, box);
                paintPicture(painter, content, box);
                if (mode == PaintMode::Design && content.picture.empty())
                    paintPlaceholder(painter, QStringLiteral("Picture"), box);
                paintFrame(painter, content.frame, box, mapping);
                framed = content.frame.any();
            } else if constexpr (std::is_same_v<Kind, RichTextObject>) {
                paintFill(painter, content.fill, box);
                paintRichText(painter, content, box, mapping);
                paintFrame(painter, content.frame, box, mapping);
                framed = content.frame.any();
            } else if constexpr (std::is_same_v<Kind, CheckBoxObject>) {
                paintFill(painter, content.fill, box);
                paintCheckBox(painter, content, box, mapping, mode);
                paintFrame(painter, content.frame, box, mapping);
                framed = content.frame.any();
            } else if constexpr (std::is_same_v<Kind, ShapeObject>) {
                paintShape(painter, content, box, mapping);
            } else if constexpr (std::is_same_v<Kind, BarcodeObject>) {
                paintBarcode(painter, content, box, mapping, mode);
            } else if constexpr (std::is_same_v<Kind, ChartObject>) {
                paintFill(painter, content.fill, box);
                paintChart(painter, content, box, mapping, mode);
                paintFrame(painter, content.frame, box, mapping);
                framed = content.frame.any();
            } else if constexpr (std::is_same_v<Kind, RoundRectObject>) {
                const double radius = content.cornerRadius * mapping.pixelsPerMm;
                painter.setPen(toQPen(content.outline, mapping));
                painter.setBrush(content.fill ? QBrush(toQColor(*content.fill))
                                              : QBrush(Qt::NoBrush));
                painter.drawRoundedRect(box, radius, radius);
                paintText(painter, content.text, content.style, box, mapping);
            } else if constexpr (std::is_same_v<Kind, CrossTabObject>) {
                paintFill(painter, content.fill, box);
                paintCrossTab(painter, content, box, mapping, mode);
                framed = false;
            }
        },
        object.content);
    if (mode == PaintMode::Design && !framed)
        paintDesignOutline(painter, box);
    painter.restore();
}

std::string visibleText(const ReportObject& object) {
    return std::visit(
        [](const auto& content) -> std::string {
            using Kind = std::decay_t<decltype(content)>;
            if constexpr (std::is_same_v<Kind, TextObject> ||
                          std::is_same_v<Kind, RoundRectObject>) {
                return content.text;
            } else if constexpr (std::is_same_v<Kind, RichTextObject>) {
                return QTextDocumentFragment::fromHtml(toQt(content.html))
                    .toPlainText()
                    .toStdString();
            } else if constexpr (std::is_same_v<Kind, BarcodeObject>) {
                return content.showText ? content.value : std::string();
            } else if constexpr (std::is_same_v<Kind, ChartObject>) {
                return content.title;
            } else if constexpr (std::is_same_v<Kind, CrossTabObject>) {
                std::string text;
                try {
                    for (const auto& row : crossTabGrid(content)) {
                        for (const auto& cell : row)
                            text += cell + "\n";
                    }
                } catch (const std::exception&) {
                    text.clear();
                }
                return text;
            } else {
                return {};
            }
        },
        object.content);
}

} // namespace engine::ui
