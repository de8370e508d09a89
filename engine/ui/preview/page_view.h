// A prepared report's pages one below the other, scrolled continuously as a PDF viewer does: the
// wheel and the scroll bar roll on from one page to the next, Ctrl+wheel zooms about the
// pointer, and the page in view is the current page. Only the pages that an exposed area touches
// are drawn, straight from the prepared objects, so that memory stays flat however long the report
// is; the scroll range is kept in the scroll bars (not in a widget's size, which Qt caps at 16
// million pixels).
#pragma once

#include "engine/core/prepared.h"

#include <QAbstractScrollArea>
#include <cstdint>
#include <vector>

namespace engine::ui {

class PageView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kDeskMargin = 12; // pixels of desk around and between the pages

    explicit PageView(QWidget* parent = nullptr);

    // The pages are not owned and must outlive the view (or be replaced first); call again
    // after the vector changed. Keeps the current page when it still exists.
    void setPages(const std::vector<PreparedPage>* pages);
    int pageCount() const;
    // The current page (nullptr without pages).
    const PreparedPage* page() const;
    int currentPage() const { return current_; }
    // Scrolls the page's top edge to the top of the view and makes it the current page.
    void showPage(int index);

    // 1.0 is the paper's real size on the screen. The point at the top of the view stays there.
    void setZoom(double zoom);
    // The same, keeping the spot of the page under `anchor` (viewport pixels) there as far as the
    // scroll range allows.
    void setZoom(double zoom, QPoint anchor);
    double zoom() const { return zoom_; }
    // Areas in millimetres on the paper of one page.
    void setHighlights(int page, std::vector<QRectF> areasMm);
    const std::vector<QRectF>& highlights() const { return highlights_; }

    // Screen pixels per millimetre at zoom 1.
    double basePixelsPerMm() const;
    // A page's paper in viewport coordinates (it may lie outside the viewport).
    QRect pageRect(int index) const;

signals:
    // The current page changed by scrolling or by showPage.
    void currentPageChanged(int index);
    // Ctrl+wheel asks for one zoom step in (> 0) or out (< 0) about a point of the viewport.
    void zoomStepRequested(int direction, QPoint anchor);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QSize paperPixels(int index) const;
    void layOutPages();
    void updateScrollBars();
    int pageAt(std::int64_t contentY) const;
    void followScrolling();
    void setCurrent(int index);

    const std::vector<PreparedPage>* pages_ = nullptr;
    double zoom_ = 1.0;
    // The top of each page's paper in content pixels, then the content's full height.
    std::vector<std::int64_t> tops_;
    int contentWidth_ = 0;
    int current_ = 0;
    int highlightPage_ = -1;
    std::vector<QRectF> highlights_;
    int zoomWheel_ = 0; // Ctrl+wheel turned short of a whole notch (fine-grained wheels)
};

} // namespace engine::ui
