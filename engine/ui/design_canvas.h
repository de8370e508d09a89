// The designer's page canvas: the paper with its margins and grid, the objects, the selection
// with its handles; selecting, moving and resizing with the mouse and the arrow keys. DesignArea
// wraps it in a scroll area with rulers in millimetres along the top and the left.
#pragma once

#include "engine/ui/page_painter.h"

#include <QScrollArea>
#include <QWidget>
#include <optional>

namespace engine::ui {

class DesignerDocument;

class DesignCanvas : public QWidget {
    Q_OBJECT
public:
    explicit DesignCanvas(DesignerDocument& document, QWidget* parent = nullptr);

    PaperMapping mapping() const;
    bool snapsToGrid() const { return snap_; }
    void setSnapToGrid(bool snap) { snap_ = snap; }
    bool showsGrid() const { return showGrid_; }
    void setShowGrid(bool show);

    // The topmost object under a point in millimetres, if any.
    std::optional<std::size_t> objectAt(QPointF paperMm) const;

    QSize sizeHint() const override;

signals:
    void cursorMoved(QPointF paperMm);
    // A double click on an object: the designer focuses its text.
    void editRequested(std::size_t index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Handles around the primary object: the corners and the middles of the sides.
    enum Handle { None = -1, TopLeft, Top, TopRight, Right, BottomRight, Bottom, BottomLeft, Left };
    enum class Drag { None, Move, Resize, Band };

    void contentChanged();
    double snap(double mm) const;
    QRectF handleRect(const QRectF& box, Handle handle) const;
    Handle handleAt(QPointF devicePoint) const;
    void paintGrid(QPainter& painter) const;
    void paintSelection(QPainter& painter) const;
    void resizeTo(QPointF paperMm);

    DesignerDocument& document_;
    double gridStepMm_ = 2.5;
    bool snap_ = true;
    bool showGrid_ = true;

    Drag drag_ = Drag::None;
    Handle dragHandle_ = None;
    QPointF pressMm_;
    QPointF bandEndMm_;
    Rect pressRect_;
    std::vector<Rect> startRects_;
    std::optional<Template> beforeDrag_;
};

class Ruler : public QWidget {
public:
    Ruler(Qt::Orientation orientation, QWidget* parent);
    // Where 0 mm lies, in the ruler's own pixels, and the scale.
    void setScale(double originPixels, double pixelsPerMm);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Orientation orientation_;
    double origin_ = 0;
    double pixelsPerMm_ = 1;
};

class DesignArea : public QScrollArea {
    Q_OBJECT
public:
    DesignArea(DesignerDocument& document, QWidget* parent = nullptr);
    DesignCanvas* canvas() const { return canvas_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateRulers();

    DesignCanvas* canvas_;
    Ruler* top_;
    Ruler* left_;
};

} // namespace engine::ui
