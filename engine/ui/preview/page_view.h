// One prepared page drawn at a zoom, with optional highlighted areas (the preview's find).
#pragma once

#include "engine/core/prepared.h"

#include <QWidget>
#include <vector>

namespace engine::ui {

class PageView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDeskMargin = 12; // pixels of desk around the paper

    explicit PageView(QWidget* parent = nullptr);

    // The page is not owned and must outlive the view (or be replaced first).
    void setPage(const PreparedPage* page);
    const PreparedPage* page() const { return page_; }
    // 1.0 is the paper's real size on the screen.
    void setZoom(double zoom);
    double zoom() const { return zoom_; }
    // Areas in millimetres on the paper.
    void setHighlights(std::vector<QRectF> areasMm);
    const std::vector<QRectF>& highlights() const { return highlights_; }

    // Screen pixels per millimetre at zoom 1.
    double basePixelsPerMm() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const PreparedPage* page_ = nullptr;
    double zoom_ = 1.0;
    std::vector<QRectF> highlights_;
};

} // namespace engine::ui
