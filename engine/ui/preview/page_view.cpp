#include "engine/ui/preview/page_view.h"

#include "engine/ui/common/page_painter.h"

#include <QPainter>
#include <cmath>

namespace engine::ui {

namespace {} // namespace

PageView::PageView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pageView"));
}

void PageView::setPage(const PreparedPage* page) {
    page_ = page;
    highlights_.clear();
    resize(sizeHint());
    update();
}

void PageView::setZoom(double zoom) {
    zoom_ = zoom;
    resize(sizeHint());
    update();
}

void PageView::setHighlights(std::vector<QRectF> areasMm) {
    highlights_ = std::move(areasMm);
    update();
}

double PageView::basePixelsPerMm() const {
    return logicalDpiX() / 25.4;
}

QSize PageView::sizeHint() const {
    if (!page_)
        return QSize(2 * kDeskMargin, 2 * kDeskMargin);
    const QSizeF paper = pageSizeMm(page_->setup) * basePixelsPerMm() * zoom_;
    return QSize(static_cast<int>(std::ceil(paper.width())) + 2 * kDeskMargin,
                 static_cast<int>(std::ceil(paper.height())) + 2 * kDeskMargin);
}

void PageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(128, 128, 128));
    if (!page_)
        return;
    const PaperMapping mapping{QPointF(kDeskMargin, kDeskMargin), basePixelsPerMm() * zoom_};
    const QSizeF paper = pageSizeMm(page_->setup);
    painter.fillRect(mapping.toDevice(Rect{0, 0, paper.width(), paper.height()}).translated(3, 3),
                     QColor(70, 70, 70));
    paintPaper(painter, page_->setup, mapping);
    paintObjects(painter, page_->objects, mapping, PaintMode::Prepared);
    for (const QRectF& area : highlights_) {
        const QRectF box = mapping.toDevice(Rect{area.x(), area.y(), area.width(), area.height()});
        painter.fillRect(box, QColor(255, 200, 0, 90));
        painter.setPen(QPen(QColor(230, 120, 0), 2));
        painter.drawRect(box);
    }
}

} // namespace engine::ui
