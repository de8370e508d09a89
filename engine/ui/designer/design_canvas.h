// The designer's page canvas: the paper with its margins and grid, the objects, the selection
// with its handles; selecting, moving and resizing with the mouse and the arrow keys (a grid
// step, with Ctrl a fine step; with Shift they resize), placing
// new objects where the user clicks or drags, data fields dropped from the field list, texts
// edited in place, and Escape to back out of whatever is under way. DesignArea wraps it in a
// scroll area with rulers in millimetres along the top and the left, and zooms it.
//
// Bands are stacked from the top margin in list order, each a tinted strip with a label strip
// left of the printable area and its caption on the desk beside the paper (so that it covers no
// object); a click on either selects the band, and dragging a band's bottom edge sizes it.
//
// The canvas paints in layers from the paper up (grid, margins, bands, objects, marks, selection);
// hit tests and drops ask objectAt(), so containers that sit between the page and its objects
// add a layer and a test there.
#pragma once

#include "engine/core/object_kinds.h"
#include "engine/ui/common/page_painter.h"
#include "engine/ui/common/zoom.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <optional>
#include <string>
#include <string_view>

namespace engine::ui {

class DesignerDocument;

// What the canvas shows of a text that is one [expression] part reading one field: the field's
// name ("amount"), or for a FORMATFLOAT or FORMATDATETIME of it the format and the name
// ("#,##0.00 amount"); nullopt for any other text, shown as written. The whole text is the
// object's tooltip.
std::optional<std::string> canvasShortText(std::string_view text);

class DesignCanvas : public QWidget {
    Q_OBJECT
public:
    explicit DesignCanvas(DesignerDocument& document, QWidget* parent = nullptr);

    PaperMapping mapping() const;
    // The zoom: 1 is the paper's real size.
    double scale() const { return scale_; }
    void setScale(double scale);
    // Screen pixels per millimetre at real size, and the paper's size in those pixels.
    double basePixelsPerMm() const;
    QSizeF paperSizeAtRealScale() const;

    bool snapsToGrid() const { return snap_; }
    void setSnapToGrid(bool snap) { snap_ = snap; }
    bool showsGrid() const { return showGrid_; }
    void setShowGrid(bool show);

    // The next click places an object of the kind there (a drag: in the rectangle dragged);
    // Return places it at the first free spot. One object per arming.
    void armPlacement(ObjectKind kind);
    void disarm();
    std::optional<ObjectKind> armedKind() const { return armed_; }

    // Escape: ends the text edited in place unchanged, or cancels the drag under way (objects
    // go back where they were), or the armed placement, or clears the selection. False when
    // there was nothing to back out of.
    bool cancelInteraction();

    // Opens an editor over a text or rounded rectangle; Ctrl+Return or leaving it keeps the
    // text, Escape drops the change. False for other kinds.
    bool editTextInPlace(std::size_t index);
    QPlainTextEdit* inPlaceEditor() const { return inPlace_; }
    // Ends the text edited in place, keeping it (before a save, a preview, closing).
    void commitInPlace() { finishInPlace(true); }

    // The topmost object under a point in millimetres, if any.
    std::optional<std::size_t> objectAt(QPointF paperMm) const;
    // The band whose label strip (left of the printable area) or caption is under a canvas
    // pixel; a click there selects the band.
    std::optional<std::size_t> bandStripAt(QPointF devicePoint) const;
    // Where a band's caption lies in canvas pixels: on the desk left of the paper, level with
    // the band.
    QRectF bandCaption(std::size_t band) const;
    // The band whose bottom edge is under a canvas pixel; a drag there sizes the band.
    std::optional<std::size_t> bandEdgeAt(QPointF devicePoint) const;

    QSize sizeHint() const override;

signals:
    void cursorMoved(QPointF paperMm);
    // A double click on an object that has no text to edit in place.
    void editRequested(std::size_t index);
    void armedKindChanged();
    void contextMenuRequested(QPoint globalPosition);
    // Ctrl+wheel over the canvas: the wheel's turn (120 a notch) at a point of the canvas.
    void zoomWheelTurned(int angleDelta, QPoint at);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Handles around the primary object: the corners and the middles of the sides.
    enum Handle { None = -1, TopLeft, Top, TopRight, Right, BottomRight, Bottom, BottomLeft, Left };
    enum class Drag { None, Move, Resize, Marquee, Place, BandHeight };

    void contentChanged();
    double snap(double mm) const;
    QRectF handleRect(const QRectF& box, Handle handle) const;
    Handle handleAt(QPointF devicePoint) const;
    void paintGrid(QPainter& painter) const;
    void paintMargins(QPainter& painter) const;
    void paintSelection(QPainter& painter) const;
    void updateCursor(QPointF devicePoint);
    void moveTo(QPointF paperMm);
    void resizeTo(QPointF paperMm);
    void finishPlacement(QPointF paperMm);
    void finishMarquee(Qt::KeyboardModifiers modifiers);
    void sizeBandTo(QPointF paperMm);
    void paintBands(QPainter& painter) const;
    QRectF bandStrip(std::size_t band) const;
    void paintBandCaption(QPainter& painter, std::size_t band, const QColor& fill,
                          const QColor& text) const;
    void finishInPlace(bool keep);
    std::optional<std::size_t> fieldTargetAt(QPointF paperMm) const;

    DesignerDocument& document_;
    double scale_ = 1.0;
    double gridStepMm_ = 2.5;
    bool snap_ = true;
    bool showGrid_ = true;
    std::optional<ObjectKind> armed_;

    Drag drag_ = Drag::None;
    Handle dragHandle_ = None;
    QPointF pressMm_;
    QPointF marqueeEndMm_;
    std::size_t draggedBand_ = 0;
    Rect pressRect_;
    std::vector<Rect> startRects_;
    std::optional<Template> beforeDrag_;
    std::optional<std::size_t> dropTarget_; // the object a dragged field would go into

    QPointer<QPlainTextEdit> inPlace_;
    std::size_t inPlaceIndex_ = 0;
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

    Zoom zoom() const { return zoom_; }
    void setZoom(Zoom zoom);
    // One listed step in (> 0) or out (< 0) from the scale shown now.
    void stepZoom(int direction);
    // The same, keeping the spot of the paper under `at` (viewport pixels) there as far as the
    // scroll range allows: Ctrl+wheel.
    void stepZoomAt(int direction, QPoint at);

signals:
    void zoomChanged(engine::ui::Zoom zoom);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Ctrl+wheel over the desk zooms about the pointer; the plain wheel scrolls.
    void wheelEvent(QWheelEvent* event) override;

private:
    // Adds a Ctrl+wheel turn at a point of the viewport; each whole notch is one zoom step.
    void zoomWheel(int angleDelta, QPoint at);
    void applyZoom();
    void updateRulers();

    DesignCanvas* canvas_;
    Ruler* top_;
    Ruler* left_;
    Zoom zoom_;
    int zoomWheel_ = 0; // Ctrl+wheel turned short of a whole notch (fine-grained wheels)
};

} // namespace engine::ui
