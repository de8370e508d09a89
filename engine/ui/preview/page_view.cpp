/*
 * Lays prepared pages out in one tall column of content pixels and paints the part the scroll bars
 * expose. layOutPages turns page setups and zoom into tops_ and contentWidth_, which the scroll
 * ranges, pageRect and pageAt all read, so it has to run after a change of pages or zoom. Scroll
 * bar movements arrive in scrollContentsBy, which picks the current page from the middle of the
 * view; showPage and setZoom set the current page themselves once they have scrolled.
 */
#include "engine/ui/preview/page_view.h"

#include "engine/ui/common/page_painter.h"
#include "engine/ui/common/zoom.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace engine::ui {

namespace {

constexpr int kLineStep = 40; // pixels a wheel notch or an arrow key scrolls

// Content positions are 64-bit because a long report can exceed an int, while scroll bars take
// ints. Negative values become 0, larger ones INT_MAX.
int clampToInt(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, INT_MAX));
}

} // namespace

PageView::PageView(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("pageView"));
    setFocusPolicy(Qt::StrongFocus);
    // Always there, so that fitting a page's width does not change the room it fits into.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    verticalScrollBar()->setSingleStep(kLineStep);
    horizontalScrollBar()->setSingleStep(kLineStep);
    viewport()->setAutoFillBackground(false);
    layOutPages();
}

void PageView::setPages(const std::vector<PreparedPage>* pages) {
    pages_ = pages;
    highlightPage_ = -1;
    highlights_.clear();
    layOutPages();
    const int keep = std::clamp(current_, 0, std::max(0, pageCount() - 1));
    // No page has index -1, so showPage below emits currentPageChanged even if the index stays the
    // same; listeners need that because the pages behind it are new.
    current_ = -1;
    showPage(keep);
}

int PageView::pageCount() const {
    return pages_ ? static_cast<int>(pages_->size()) : 0;
}

const PreparedPage* PageView::page() const {
    return pageCount() == 0 ? nullptr : &(*pages_)[static_cast<std::size_t>(current_)];
}

void PageView::showPage(int index) {
    index = std::clamp(index, 0, std::max(0, pageCount() - 1));
    if (pageCount() > 0)
        verticalScrollBar()->setValue(
            clampToInt(tops_[static_cast<std::size_t>(index)] - kDeskMargin));
    // Set after scrolling: near the end the view cannot bring the page's top up, and the
    // page asked for is still the one meant.
    setCurrent(index);
}

void PageView::setZoom(double zoom) {
    setZoom(zoom, QPoint(viewport()->width() / 2, 0));
}

// The vertical anchor is kept as a fraction of the page plus the desk below it. With a page top at
// 12 and the next at 1024, content y 518 gives 506 / 1012 = 0.5; if doubling the zoom moves the
// next top to 2024, the spot lands at 12 + 1006 = 1018. tops_[at + 1] exists for the last page
// too, as tops_ ends with the content height.
void PageView::setZoom(double zoom, QPoint anchor) {
    // The spot under the anchor: its page, how far down that page and the desk below it, and
    // how far across the page's paper.
    const bool any = pageCount() > 0;
    std::size_t at = 0;
    double down = 0;
    double across = 0.5;
    if (any) {
        const std::int64_t y = verticalScrollBar()->value() + anchor.y();
        at = static_cast<std::size_t>(pageAt(y));
        down = static_cast<double>(y - tops_[at]) / static_cast<double>(tops_[at + 1] - tops_[at]);
        const QRect paper = pageRect(static_cast<int>(at));
        if (paper.width() > 0)
            across = (anchor.x() - paper.left()) / static_cast<double>(paper.width());
    }
    // New scroll ranges and values reach followScrolling, which may pick another page, so the
    // current page is remembered here and put back at the end.
    const int keep = current_;

    zoom_ = zoom;
    layOutPages();
    if (any) {
        const double span = static_cast<double>(tops_[at + 1] - tops_[at]);
        verticalScrollBar()->setValue(clampToInt(
            tops_[at] + static_cast<std::int64_t>(std::llround(down * span)) - anchor.y()));
        const QRect paper = pageRect(static_cast<int>(at));
        // pageRect already subtracts the horizontal scroll position, so the difference is a
        // correction to add to the bar's value, not a new value.
        const long shift = std::lround(paper.left() + across * paper.width() - anchor.x());
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + static_cast<int>(shift));
    }
    setCurrent(keep);
    viewport()->update();
}

void PageView::setHighlights(int page, std::vector<QRectF> areasMm) {
    highlightPage_ = page;
    highlights_ = std::move(areasMm);
    viewport()->update();
}

double PageView::basePixelsPerMm() const {
    return logicalDpiX() / 25.4;
}

QSize PageView::paperPixels(int index) const {
    const QSizeF paper =
        pageSizeMm((*pages_)[static_cast<std::size_t>(index)].setup) * basePixelsPerMm() * zoom_;
    return QSize(static_cast<int>(std::ceil(paper.width())),
                 static_cast<int>(std::ceil(paper.height())));
}

// Fills tops_ with one entry more than there are pages: two pages 1000 pixels high give 12, 1024
// and 2036. Without pages the single entry 12 remains, so tops_.back() stays valid for
// updateScrollBars.
void PageView::layOutPages() {
    // One pass over the page setups: positions only, nothing drawn.
    tops_.assign(1, kDeskMargin);
    tops_.reserve(static_cast<std::size_t>(pageCount()) + 1);
    contentWidth_ = 2 * kDeskMargin;
    for (int index = 0; index < pageCount(); ++index) {
        const QSize paper = paperPixels(index);
        tops_.push_back(tops_.back() + paper.height() + kDeskMargin);
        contentWidth_ = std::max(contentWidth_, paper.width() + 2 * kDeskMargin);
    }
    updateScrollBars();
}

void PageView::updateScrollBars() {
    const QSize room = viewport()->size();
    const std::int64_t contentHeight = tops_.back();
    verticalScrollBar()->setPageStep(room.height());
    verticalScrollBar()->setRange(0, clampToInt(contentHeight - room.height()));
    horizontalScrollBar()->setPageStep(room.width());
    horizontalScrollBar()->setRange(0, std::max(0, contentWidth_ - room.width()));
}

QRect PageView::pageRect(int index) const {
    if (index < 0 || index >= pageCount())
        return {};
    const QSize paper = paperPixels(index);
    // Centres the content in a wider viewport, then the page in the content. A viewport of 1000
    // and a single page 800 wide (content 824) give 88 + 12 = 100, less the scroll position.
    const int left = std::max(0, (viewport()->width() - contentWidth_) / 2) -
                     horizontalScrollBar()->value() + (contentWidth_ - paper.width()) / 2;
    const std::int64_t top = tops_[static_cast<std::size_t>(index)] - verticalScrollBar()->value();
    // Pages far off screen are held at half the int range, so that adding the paper's height does
    // not overflow.
    return QRect(left, static_cast<int>(std::clamp<std::int64_t>(top, INT_MIN / 2, INT_MAX / 2)),
                 paper.width(), paper.height());
}

// The search leaves out the first top and the closing content height, which keeps the result
// between 0 and the last page. With tops 12, 1024 and 2036, y 1023 gives page 0 and y 1024 gives
// page 1.
int PageView::pageAt(std::int64_t contentY) const {
    if (pageCount() == 0)
        return 0;
    // The last page whose top lies at or above the point (the desk above a page belongs to it).
    const auto after = std::upper_bound(tops_.begin() + 1, tops_.end() - 1, contentY);
    return static_cast<int>(after - tops_.begin()) - 1;
}

void PageView::setCurrent(int index) {
    if (index == current_)
        return;
    current_ = index;
    emit currentPageChanged(index);
}

void PageView::followScrolling() {
    // The page under the middle of the view is the one being read.
    setCurrent(
        pageAt(static_cast<std::int64_t>(verticalScrollBar()->value()) + viewport()->height() / 2));
}

// Qt calls this for changes of the scroll bars' values, whether made by the user or by code.
void PageView::scrollContentsBy(int, int) {
    followScrolling();
    viewport()->update();
}

void PageView::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    event->accept();
    const int notches = takeWheelNotches(zoomWheel_, event->angleDelta().y());
    const QPoint at = event->position().toPoint(); // in the viewport
    for (int step = 0; step < std::abs(notches); ++step)
        emit zoomStepRequested(notches > 0 ? 1 : -1, at);
}

void PageView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void PageView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), QColor(128, 128, 128));
    if (pageCount() == 0)
        return;
    // Only the pages the exposed area touches.
    const std::int64_t scrolled = verticalScrollBar()->value();
    // Starting a margin higher may pick the page before; the intersection test below skips it if
    // nothing of it is exposed.
    const int first = pageAt(scrolled + event->rect().top() - kDeskMargin);
    for (int index = first; index < pageCount(); ++index) {
        const QRect paperBox = pageRect(index);
        if (paperBox.top() > event->rect().bottom())
            break;
        // The extra 3 pixels take in the shadow painted right of and below the paper.
        if (!paperBox.adjusted(0, 0, 3, 3).intersects(event->rect()))
            continue;
        const PreparedPage& shown = (*pages_)[static_cast<std::size_t>(index)];
        const PaperMapping mapping{QPointF(paperBox.topLeft()), basePixelsPerMm() * zoom_};
        painter.fillRect(paperBox.translated(3, 3), QColor(70, 70, 70));
        paintPaper(painter, shown.setup, mapping);
        paintObjects(painter, shown.objects, mapping, PaintMode::Prepared);
        if (index != highlightPage_)
            continue;
        for (const QRectF& area : highlights_) {
            const QRectF box =
                mapping.toDevice(Rect{area.x(), area.y(), area.width(), area.height()});
            painter.fillRect(box, QColor(255, 200, 0, 90));
            painter.setPen(QPen(QColor(230, 120, 0), 2));
            painter.drawRect(box);
        }
    }
}

} // namespace engine::ui
