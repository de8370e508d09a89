/*
 * Shows one page of the document for editing and turns mouse and key input into changes of it. A
 * press picks the kind of drag, moves apply it live to the document, and the release hands the
 * document the state from before the drag to commit. The canvas keeps just the state of the
 * running drag; objects and selection live in the document, whose signals bring the repaint. The
 * scroll area around the canvas passes its position and scale on to the two rulers.
 */
#include "engine/ui/design_canvas.h"

#include "engine/core/template_format.h"
#include "engine/ui/designer_document.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace engine::ui {

namespace {

constexpr int kPaperPadding = 24; // pixels of desk around the paper
constexpr int kRulerSize = 22;
constexpr double kHandlePixels = 6;
constexpr double kLineHitMm = 1.5;   // how near a line a click still hits it
constexpr double kArrowStepMm = 1.0; // arrow keys move and resize by this much
constexpr double kDragThreshold = 3; // pixels before a press turns into a drag

// An object's width or height can be negative, as for a line drawn up or to the left; tests for
// containment and overlap need the positive form.
QRectF normalizedBox(const Rect& rect) {
    return QRectF(rect.x, rect.y, rect.width, rect.height).normalized();
}

} // namespace

DesignCanvas::DesignCanvas(DesignerDocument& document, QWidget* parent)
    : QWidget(parent), document_(document) {
    setObjectName(QStringLiteral("designCanvas"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAutoFillBackground(false);
    // Content and page changes can alter the paper size, so they go through contentChanged; a new
    // selection needs just a repaint.
    connect(&document_, &DesignerDocument::contentChanged, this, &DesignCanvas::contentChanged);
    connect(&document_, &DesignerDocument::pageChanged, this, &DesignCanvas::contentChanged);
    connect(&document_, &DesignerDocument::selectionChanged, this,
            qOverload<>(&DesignCanvas::update));
    resize(sizeHint());
}

// Paper millimetres to widget pixels: at 96 dpi one millimetre is 96 / 25.4, about 3.78 pixels,
// and the paper's corner lies at (24, 24).
PaperMapping DesignCanvas::mapping() const {
    return PaperMapping{QPointF(kPaperPadding, kPaperPadding), logicalDpiX() / 25.4};
}

// Paper 210 mm wide at 96 dpi takes 793.7 pixels, rounded up to 794, plus 24 on both sides: 842.
QSize DesignCanvas::sizeHint() const {
    const QSizeF paper = pageSizeMm(document_.page().setup) * mapping().pixelsPerMm;
    return QSize(static_cast<int>(std::ceil(paper.width())) + 2 * kPaperPadding,
                 static_cast<int>(std::ceil(paper.height())) + 2 * kPaperPadding);
}

void DesignCanvas::setShowGrid(bool show) {
    showGrid_ = show;
    update();
}

// The widget is not resized by a layout, so it follows the paper size here. The resize also
// reaches DesignArea's event filter, which moves the rulers along.
void DesignCanvas::contentChanged() {
    if (size() != sizeHint())
        resize(sizeHint());
    update();
}

// With the 2.5 mm step, 6.1 goes to 5.0 and 6.3 to 7.5. With snapping off the value passes
// unchanged.
double DesignCanvas::snap(double mm) const {
    return snap_ ? std::round(mm / gridStepMm_) * gridStepMm_ : mm;
}

// Searches from the end of the list, so where objects overlap the one with the highest index is
// found.
std::optional<std::size_t> DesignCanvas::objectAt(QPointF paperMm) const {
    const auto& objects = document_.page().objects;
    for (std::size_t i = objects.size(); i-- > 0;) {
        QRectF box = normalizedBox(objects[i].rect);
        // A box thinner than 3 mm in either direction grows by 1.5 mm on all four sides, so a flat
        // line becomes a target 3 mm high.
        if (box.width() < 2 * kLineHitMm || box.height() < 2 * kLineHitMm)
            box.adjust(-kLineHitMm, -kLineHitMm, kLineHitMm, kLineHitMm);
        if (box.contains(paperMm))
            return i;
    }
    return std::nullopt;
}

// Works in device pixels: `box` is already mapped, and the handle is a 6 pixel square centred on
// the corner or on the middle of the side.
QRectF DesignCanvas::handleRect(const QRectF& box, Handle handle) const {
    QPointF center;
    switch (handle) {
    case TopLeft:
        center = box.topLeft();
        break;
    case Top:
        center = QPointF(box.center().x(), box.top());
        break;
    case TopRight:
        center = box.topRight();
        break;
    case Right:
        center = QPointF(box.right(), box.center().y());
        break;
    case BottomRight:
        center = box.bottomRight();
        break;
    case Bottom:
        center = QPointF(box.center().x(), box.bottom());
        break;
    case BottomLeft:
        center = box.bottomLeft();
        break;
    case Left:
        center = QPointF(box.left(), box.center().y());
        break;
    case None:
        break;
    }
    return QRectF(center - QPointF(kHandlePixels / 2, kHandlePixels / 2),
                  QSizeF(kHandlePixels, kHandlePixels));
}

// Handles exist just for a single selected object, which also makes the use of primaryObject valid
// here. The hit area is 2 pixels wider on each side than the drawn square, 10 by 10. On a tiny box
// the handles overlap and the first in enum order wins.
DesignCanvas::Handle DesignCanvas::handleAt(QPointF devicePoint) const {
    if (document_.selection().size() != 1)
        return None;
    const ReportObject* object = document_.primaryObject();
    const QRectF box = mapping().toDevice(object->rect);
    // Relies on the enumerators running without a gap from TopLeft to Left; paintSelection loops
    // the same way.
    for (int h = TopLeft; h <= Left; ++h) {
        if (handleRect(box, static_cast<Handle>(h)).adjusted(-2, -2, 2, 2).contains(devicePoint))
            return static_cast<Handle>(h);
    }
    return None;
}

// The dots start one step in from the paper's edge. On 210 x 297 mm paper with dots 5 mm apart
// that gives 41 columns of 59 dots, collected first and drawn in one call.
void DesignCanvas::paintGrid(QPainter& painter) const {
    const PaperMapping map = mapping();
    const QSizeF page = pageSizeMm(document_.page().setup);
    const double step = gridStepMm_ * 2; // a dot every other snap step keeps the paper calm
    QVector<QPointF> dots;
    for (double x = step; x < page.width(); x += step) {
        for (double y = step; y < page.height(); y += step)
            dots.push_back(map.toDevice(x, y));
    }
    painter.setPen(QPen(QColor(190, 190, 190), 1));
    painter.drawPoints(dots.data(), static_cast<int>(dots.size()));
}

void DesignCanvas::paintSelection(QPainter& painter) const {
    const PaperMapping map = mapping();
    const auto& objects = document_.page().objects;
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (std::size_t index : document_.selection()) {
        const QRectF box = map.toDevice(objects.at(index).rect).normalized();
        QPen pen(QColor(0, 90, 200));
        pen.setStyle(Qt::DashLine);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box);
    }
    if (document_.selection().size() == 1) {
        // Not normalized, just as in handleAt, so that the handles drawn and the handles hit are
        // the same ones.
        const QRectF box = map.toDevice(document_.primaryObject()->rect);
        painter.setPen(QColor(0, 60, 160));
        painter.setBrush(QColor(0, 120, 255));
        for (int h = TopLeft; h <= Left; ++h)
            painter.drawRect(handleRect(box, static_cast<Handle>(h)));
    }
    // The rubber band is kept in millimetres, as pressMm_ and bandEndMm_, and mapped on each
    // paint.
    if (drag_ == Drag::Band) {
        QPen pen(QColor(0, 90, 200));
        pen.setStyle(Qt::DotLine);
        painter.setPen(pen);
        painter.setBrush(QColor(0, 120, 255, 30));
        painter.drawRect(QRectF(map.toDevice(pressMm_.x(), pressMm_.y()),
                                map.toDevice(bandEndMm_.x(), bandEndMm_.y()))
                             .normalized());
    }
}

// Paints from back to front: desk, shadow, paper, grid, margins, objects, selection. The order
// matters, as each layer covers the ones before it.
void DesignCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Mid)); // the desk, as around the canvas
    const PaperMapping map = mapping();
    const PageSetup& setup = document_.page().setup;
    const QSizeF page = pageSizeMm(setup);
    // The shadow is the paper's rectangle moved by 3 pixels. It goes before the paper, which then
    // leaves just a strip at the right and the bottom in view.
    painter.fillRect(map.toDevice(Rect{0, 0, page.width(), page.height()}).translated(3, 3),
                     QColor(80, 80, 80));
    paintPaper(painter, setup, map);
    if (showGrid_)
        paintGrid(painter);
    QPen marginPen(QColor(150, 150, 220));
    marginPen.setStyle(Qt::DashLine);
    painter.setPen(marginPen);
    painter.drawRect(map.toDevice(Rect{setup.margins.left, setup.margins.top,
                                       page.width() - setup.margins.left - setup.margins.right,
                                       page.height() - setup.margins.top - setup.margins.bottom}));
    paintObjects(painter, document_.page().objects, map, PaintMode::Design);
    paintSelection(painter);
}

// Decides what the drag will be, in this order: a handle of the selected object, an object, or the
// empty page. The move and release handlers then act on drag_ alone.
void DesignCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const QPointF device = event->position();
    pressMm_ = mapping().toPaper(device);
    bandEndMm_ = pressMm_;
    // A copy of the whole template from before any live change; mouseReleaseEvent passes it to
    // commitLive.
    beforeDrag_ = document_.content();
    // Tested before the objects, because the handles lie over the selected object and reach over
    // its neighbours.
    if (const Handle handle = handleAt(device); handle != None) {
        drag_ = Drag::Resize;
        dragHandle_ = handle;
        pressRect_ = document_.primaryObject()->rect;
        return;
    }
    const auto hit = objectAt(pressMm_);
    const bool extend = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
    if (hit) {
        std::vector<std::size_t> selection = document_.selection();
        // With Shift or Ctrl a press adds the object or takes it out if it was selected. No drag
        // starts, so the release changes nothing.
        if (extend) {
            const auto found = std::find(selection.begin(), selection.end(), *hit);
            if (found != selection.end())
                selection.erase(found);
            else
                selection.push_back(*hit);
            document_.setSelection(std::move(selection));
            drag_ = Drag::None;
            return;
        }
        // A press on an object that is already selected keeps the whole selection, so that several
        // objects can be dragged together.
        if (!document_.isSelected(*hit))
            document_.setSelection({*hit});
        drag_ = Drag::Move;
        // One rectangle per selected object, in the order of the selection; mouseMoveEvent pairs
        // the two lists by index.
        startRects_.clear();
        for (std::size_t index : document_.selection())
            startRects_.push_back(document_.page().objects.at(index).rect);
        return;
    }
    // With a modifier held the old selection stays, and the release adds the objects of the band
    // to it.
    if (!extend)
        document_.setSelection({});
    drag_ = Drag::Band;
}

void DesignCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPointF here = mapping().toPaper(event->position());
    emit cursorMoved(here);
    // Mouse tracking is on, so moves arrive without a pressed button too; they just choose the
    // cursor for the handle below the pointer.
    if (drag_ == Drag::None) {
        switch (handleAt(event->position())) {
        case TopLeft:
        case BottomRight:
            setCursor(Qt::SizeFDiagCursor);
            break;
        case TopRight:
        case BottomLeft:
            setCursor(Qt::SizeBDiagCursor);
            break;
        case Top:
        case Bottom:
            setCursor(Qt::SizeVerCursor);
            break;
        case Left:
        case Right:
            setCursor(Qt::SizeHorCursor);
            break;
        case None:
            unsetCursor();
            break;
        }
        return;
    }
    // Back to pixels, because the drag threshold is given in pixels.
    const QPointF travel = (here - pressMm_) * mapping().pixelsPerMm;
    if (drag_ == Drag::Band) {
        bandEndMm_ = here;
        update();
    } else if (drag_ == Drag::Move) {
        // The horizontal and vertical ways are added: 1 + 1 pixels is still a click, 2 + 1 is a
        // drag. This keeps a shaky click from moving the object.
        if (std::abs(travel.x()) + std::abs(travel.y()) < kDragThreshold)
            return;
        // The primary object lands on the grid; the others keep their distance to it.
        const Rect& anchor = startRects_.front();
        // Measured from the rectangle at the press, not from the last move, so rounding does not
        // add up. An anchor at 11 mm dragged by 3 mm reaches 14, snaps to 15, and gives dx = 4 for
        // all selected objects.
        const double dx = snap(anchor.x + here.x() - pressMm_.x()) - anchor.x;
        const double dy = snap(anchor.y + here.y() - pressMm_.y()) - anchor.y;
        const std::vector<std::size_t> selection = document_.selection();
        document_.applyLive([&](Template& report) {
            auto& objects =
                report.pages.at(static_cast<std::size_t>(document_.pageIndex())).objects;
            for (std::size_t i = 0; i < selection.size(); ++i) {
                Rect& rect = objects.at(selection[i]).rect;
                // Each rectangle is clamped by itself, so the distances between the objects hold
                // as long as none reaches the limit.
                rect.x = std::clamp(startRects_[i].x + dx, -kMaxLength, kMaxLength);
                rect.y = std::clamp(startRects_[i].y + dy, -kMaxLength, kMaxLength);
            }
        });
    } else if (drag_ == Drag::Resize) {
        resizeTo(here);
    }
}

void DesignCanvas::resizeTo(QPointF paperMm) {
    const double x = snap(paperMm.x());
    const double y = snap(paperMm.y());
    double left = pressRect_.x;
    double top = pressRect_.y;
    double right = pressRect_.x + pressRect_.width;
    double bottom = pressRect_.y + pressRect_.height;
    if (dragHandle_ == TopLeft || dragHandle_ == Left || dragHandle_ == BottomLeft)
        left = x;
    if (dragHandle_ == TopRight || dragHandle_ == Right || dragHandle_ == BottomRight)
        right = x;
    if (dragHandle_ == TopLeft || dragHandle_ == Top || dragHandle_ == TopRight)
        top = y;
    if (dragHandle_ == BottomLeft || dragHandle_ == Bottom || dragHandle_ == BottomRight)
        bottom = y;
    // A resize starts from handleAt, which needs exactly one selected object, so there is a
    // primary index to read.
    const std::size_t index = *document_.primary();
    const double minimum = minimumSide(*document_.primaryObject());
    // A box dragged over its opposite side flips; lines keep their direction as drawn.
    Rect rect{std::min(left, right), std::min(top, bottom), std::abs(right - left),
              std::abs(bottom - top)};
    rect.width = std::clamp(rect.width, minimum, kMaxLength);
    rect.height = std::clamp(rect.height, minimum, kMaxLength);
    document_.applyLive([&](Template& report) {
        report.pages.at(static_cast<std::size_t>(document_.pageIndex())).objects.at(index).rect =
            rect;
    });
}

void DesignCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // Cleared before the document is touched, so that the repaints that follow no longer draw the
    // rubber band.
    const Drag finished = drag_;
    drag_ = Drag::None;
    if (finished == Drag::Band) {
        const QRectF band = QRectF(pressMm_, bandEndMm_).normalized();
        std::vector<std::size_t> selection =
            (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))
                ? document_.selection()
                : std::vector<std::size_t>{};
        const auto& objects = document_.page().objects;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            QRectF box = normalizedBox(objects[i].rect);
            box.adjust(0, 0, 0.01, 0.01); // flat lines still intersect
            // A click on the empty page leaves a band without area, which picks nothing: the
            // selection ends up empty, or as it was when a modifier is held.
            if (band.width() > 0 && band.height() > 0 && band.intersects(box))
                selection.push_back(i);
        }
        document_.setSelection(std::move(selection));
        update();
    } else if ((finished == Drag::Move || finished == Drag::Resize) && beforeDrag_) {
        // The live changes are already in the document; what it still needs is the state from
        // before them.
        document_.commitLive(std::move(*beforeDrag_));
    }
    beforeDrag_.reset();
}

// Qt sends this in place of the second press. The press handler is not called from here, so no
// drag begins.
void DesignCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    if (const auto hit = objectAt(mapping().toPaper(event->position()))) {
        document_.setSelection({*hit});
        emit editRequested(*hit);
    }
}

void DesignCanvas::keyPressEvent(QKeyEvent* event) {
    double dx = 0;
    double dy = 0;
    switch (event->key()) {
    case Qt::Key_Left:
        dx = -kArrowStepMm;
        break;
    case Qt::Key_Right:
        dx = kArrowStepMm;
        break;
    case Qt::Key_Up:
        dy = -kArrowStepMm;
        break;
    case Qt::Key_Down:
        dy = kArrowStepMm;
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // An ignored key event goes on to the parent, so without a selection the arrow keys can scroll
    // the area.
    if (document_.selection().empty()) {
        event->ignore();
        return;
    }
    // Shift turns the same step into a change of size: right and down enlarge, left and up shrink.
    if (event->modifiers() & Qt::ShiftModifier)
        document_.resizeSelection(dx, dy, "arrow-resize");
    else
        document_.moveSelection(dx, dy, "arrow-move");
}

Ruler::Ruler(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent), orientation_(orientation) {}

// The origin can be negative once the paper's edge is scrolled out of view.
void Ruler::setScale(double originPixels, double pixelsPerMm) {
    origin_ = originPixels;
    pixelsPerMm_ = pixelsPerMm;
    update();
}

void Ruler::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(240, 240, 240));
    painter.setPen(QColor(90, 90, 90));
    QFont font = painter.font();
    font.setPixelSize(9);
    painter.setFont(font);
    const bool horizontal = orientation_ == Qt::Horizontal;
    const int length = horizontal ? width() : height();
    const int thickness = horizontal ? height() : width();
    // The first and last millimetre in view. With the origin at 24 pixels and 3.78 pixels per
    // millimetre the ruler starts at -7, left of the paper's edge.
    const int first = static_cast<int>(std::floor(-origin_ / pixelsPerMm_));
    const int last = static_cast<int>(std::ceil((length - origin_) / pixelsPerMm_));
    for (int mm = first; mm <= last; ++mm) {
        const double at = origin_ + mm * pixelsPerMm_;
        // On a ruler 22 pixels thick the ticks are 11 pixels long at 10 mm, 7 at 5 mm and 3 in
        // between.
        const int tick =
            mm % 10 == 0 ? thickness / 2 : (mm % 5 == 0 ? thickness / 3 : thickness / 6);
        if (horizontal)
            painter.drawLine(QPointF(at, thickness - tick), QPointF(at, thickness));
        else
            painter.drawLine(QPointF(thickness - tick, at), QPointF(thickness, at));
        // The labels count centimetres: the tick at 30 mm reads 3. Ticks before the paper's edge
        // get no number.
        if (mm % 10 == 0 && mm >= 0) {
            const QString label = QString::number(mm / 10);
            if (horizontal)
                painter.drawText(QPointF(at + 2, 10), label);
            else
                painter.drawText(QPointF(2, at + 10), label);
        }
    }
    painter.drawLine(horizontal ? QLineF(0, thickness - 1, length, thickness - 1)
                                : QLineF(thickness - 1, 0, thickness - 1, length));
}

DesignArea::DesignArea(DesignerDocument& document, QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("designArea"));
    canvas_ = new DesignCanvas(document, this);
    setWidget(canvas_);
    setWidgetResizable(false);
    setAlignment(Qt::AlignCenter);
    setBackgroundRole(QPalette::Mid); // the desk around the paper
    // Leaves a free strip above and left of the viewport. The rulers are children of the area and
    // not of the viewport, so they stay in place when the canvas scrolls.
    setViewportMargins(kRulerSize, kRulerSize, 0, 0);
    top_ = new Ruler(Qt::Horizontal, this);
    left_ = new Ruler(Qt::Vertical, this);
    canvas_->installEventFilter(this); // the rulers follow the canvas when it moves
}

// Just listens: the event goes on to the base class in either case.
bool DesignArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == canvas_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        updateRulers();
    return QScrollArea::eventFilter(watched, event);
}

void DesignArea::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // The viewport's rectangle in the area's coordinates, which the rulers share; each ruler runs
    // along the edge it measures.
    const QRect area = viewport()->geometry();
    top_->setGeometry(area.left(), area.top() - kRulerSize, area.width(), kRulerSize);
    left_->setGeometry(area.left() - kRulerSize, area.top(), kRulerSize, area.height());
    updateRulers();
}

void DesignArea::scrollContentsBy(int dx, int dy) {
    QScrollArea::scrollContentsBy(dx, dy);
    updateRulers();
}

// A canvas scrolled by 100 pixels lies at -100, so with 24 pixels of desk the ruler's zero is at
// -76, out of view.
void DesignArea::updateRulers() {
    const PaperMapping map = canvas_->mapping();
    const QPoint canvasAt = canvas_->pos(); // in viewport coordinates
    top_->setScale(canvasAt.x() + map.origin.x(), map.pixelsPerMm);
    left_->setScale(canvasAt.y() + map.origin.y(), map.pixelsPerMm);
}

} // namespace engine::ui
