/*
 * Edits the objects and bands of one page: drawing, selecting, dragging, placing new objects,
 * dropping data fields and typing text in place. A press sets the kind of drag, moves change the
 * document live, and the release commits against a copy taken at the press, which cancelling puts
 * back. Placement is armed beforehand and ends with a click, a drag or Enter. The scroll area owns
 * the zoom, computes the scale from it and gives it to the canvas, whose mapping from millimetres
 * to pixels drawing, hit tests and rulers share.
 */
#include "engine/ui/designer/design_canvas.h"

#include "engine/core/expression.h"
#include "engine/core/fonts.h"
#include "engine/core/template.h"
#include "engine/core/template_format.h"
#include "engine/ui/designer/designer_document.h"
#include "engine/ui/designer/field_list.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace engine::ui {

namespace {

constexpr int kPaperPadding = 24; // pixels of desk around the paper
constexpr int kRulerSize = 22;
constexpr double kHandlePixels = 6;
constexpr double kLineHitPixels = 5;     // how near a line a click still hits it
constexpr double kFineArrowStepMm = 0.5; // Ctrl with the arrow keys; without: a grid step
constexpr double kDragThreshold = 3;     // pixels before a press turns into a drag
const QColor kSelectionColor(0, 90, 200);
constexpr double kBandStripPixels = 14; // the label strip of a band, left of the printable area
// The bands' captions sit on the desk left of the paper, so that they cover nothing on the
// page and take no room from it.
constexpr int kCaptionColumnPixels = 120;
constexpr int kCaptionGapPixels = 4;  // between a caption and the paper's edge
constexpr double kBandEdgePixels = 3; // how near a band's bottom edge a press grabs it

// Turns a negative width or height, as a line can have, into the positive form that the hit tests
// need.
QRectF normalizedBox(const Rect& rect) {
    return QRectF(rect.x, rect.y, rect.width, rect.height).normalized();
}

bool extendsSelection(Qt::KeyboardModifiers modifiers) {
    return modifiers & (Qt::ShiftModifier | Qt::ControlModifier);
}

// The text a double click edits in place, if the object has one.
std::string* inPlaceText(ReportObject& object) {
    if (auto* text = std::get_if<TextObject>(&object.content))
        return &text->text;
    if (auto* roundRect = std::get_if<RoundRectObject>(&object.content))
        return &roundRect->text;
    return nullptr;
}

// Must know the same kinds as inPlaceText: editTextInPlace checks that one for null and then uses
// the style without a check.
const TextStyle* inPlaceStyle(const ReportObject& object) {
    if (const auto* text = std::get_if<TextObject>(&object.content))
        return &text->style;
    if (const auto* roundRect = std::get_if<RoundRectObject>(&object.content))
        return &roundRect->style;
    return nullptr;
}

} // namespace

DesignCanvas::DesignCanvas(DesignerDocument& document, QWidget* parent)
    : QWidget(parent), document_(document) {
    setObjectName(QStringLiteral("designCanvas"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAutoFillBackground(false);
    setAcceptDrops(true);
    connect(&document_, &DesignerDocument::contentChanged, this, &DesignCanvas::contentChanged);
    connect(&document_, &DesignerDocument::pageChanged, this, &DesignCanvas::contentChanged);
    connect(&document_, &DesignerDocument::selectionChanged, this,
            qOverload<>(&DesignCanvas::update));
    resize(sizeHint());
}

// Pixels per millimetre at real size, before the zoom: about 3.78 at 96 dpi.
double DesignCanvas::basePixelsPerMm() const {
    return logicalDpiX() / 25.4;
}

// The desk and the caption column keep their pixel size at any zoom, so the paper starts at x = 24
// + 120 = 144. At 96 dpi and scale 2, the point 10 mm in lies at 144 + 75.6 pixels.
PaperMapping DesignCanvas::mapping() const {
    return PaperMapping{QPointF(kPaperPadding + kCaptionColumnPixels, kPaperPadding),
                        basePixelsPerMm() * scale_};
}

void DesignCanvas::setScale(double scale) {
    // DesignArea::applyZoom calls this after each content change, mostly with the scale unchanged.
    // Without the early return an open text editor would be closed each time.
    if (std::abs(scale - scale_) < 1e-9)
        return;
    finishInPlace(true); // the editor would no longer cover its object
    scale_ = scale;
    contentChanged();
}

// Leaves out the current scale on purpose: the fitting modes compute a new scale from this size,
// and the old one must not enter into it.
QSizeF DesignCanvas::paperSizeAtRealScale() const {
    return pageSizeMm(document_.page().setup) * basePixelsPerMm();
}

// The caption column is added once, because it lies just left of the paper. The terms must match
// the origin in mapping and the room taken off in applyZoom.
QSize DesignCanvas::sizeHint() const {
    const QSizeF paper = pageSizeMm(document_.page().setup) * mapping().pixelsPerMm;
    return QSize(static_cast<int>(std::ceil(paper.width())) + 2 * kPaperPadding +
                     kCaptionColumnPixels,
                 static_cast<int>(std::ceil(paper.height())) + 2 * kPaperPadding);
}

void DesignCanvas::setShowGrid(bool show) {
    showGrid_ = show;
    update();
}

// The canvas sets its own size, as the scroll area does not resize it. The comparison saves a
// resize when an edit leaves the paper as it was.
void DesignCanvas::contentChanged() {
    if (size() != sizeHint())
        resize(sizeHint());
    update();
}

// Rounds to the nearest grid line: with a step of 2.5, 8.7 becomes 7.5 and 8.8 becomes 10.
double DesignCanvas::snap(double mm) const {
    return snap_ ? std::round(mm / gridStepMm_) * gridStepMm_ : mm;
}

// The next press on the canvas places an object of this kind. Text still being edited is kept
// first, and the canvas takes the focus so that Enter and Escape reach keyPressEvent.
void DesignCanvas::armPlacement(ObjectKind kind) {
    finishInPlace(true);
    armed_ = kind;
    setCursor(Qt::CrossCursor);
    setFocus();
    emit armedKindChanged();
}

void DesignCanvas::disarm() {
    if (!armed_)
        return;
    armed_.reset();
    // A placing drag makes no sense without a kind: finishPlacement reads armed_ without a check.
    if (drag_ == Drag::Place)
        drag_ = Drag::None;
    unsetCursor();
    update();
    emit armedKindChanged();
}

// Undoes one layer for each call, the innermost first: the text editor, a running drag, the armed
// kind, then the selection. Returns false when there was nothing left to cancel.
bool DesignCanvas::cancelInteraction() {
    if (inPlace_) {
        finishInPlace(false);
        return true;
    }
    if (drag_ != Drag::None) {
        // These three drags change the document while they run, so the template copied at the
        // press is put back. A marquee or a placement has changed nothing yet.
        if ((drag_ == Drag::Move || drag_ == Drag::Resize || drag_ == Drag::BandHeight) &&
            beforeDrag_) {
            // The copy is moved out inside the function, so that function is good for one call.
            Template before = std::move(*beforeDrag_);
            document_.applyLive([&](Template& report) { report = std::move(before); });
        }
        // The button may still be down; with no drag set, further moves just update the cursor and
        // the release commits nothing.
        drag_ = Drag::None;
        beforeDrag_.reset();
        if (armed_)
            disarm();
        update();
        return true;
    }
    if (armed_) {
        disarm();
        return true;
    }
    if (!document_.selection().empty() || document_.selectedBand()) {
        document_.setSelection({});
        document_.selectBand(std::nullopt);
        return true;
    }
    return false;
}

std::optional<std::size_t> DesignCanvas::objectAt(QPointF paperMm) const {
    const auto& objects = document_.objects();
    // The tolerance is fixed on the screen, not on the paper: at 96 dpi 5 pixels are 1.32 mm at
    // scale 1 and 0.66 mm at scale 2.
    const double lineHitMm = kLineHitPixels / mapping().pixelsPerMm;
    // Goes from the last object to the first, so of overlapping ones the highest index is found.
    for (std::size_t i = objects.size(); i-- > 0;) {
        QRectF box = normalizedBox(objects[i].rect);
        // If either side is too thin to hit, the box grows in all four directions; a flat line
        // becomes 10 pixels high.
        if (box.width() < 2 * lineHitMm || box.height() < 2 * lineHitMm)
            box.adjust(-lineHitMm, -lineHitMm, lineHitMm, lineHitMm);
        if (box.contains(paperMm))
            return i;
    }
    return std::nullopt;
}

// Takes a box in device pixels, so the handles keep their size of 6 pixels at any zoom.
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

// With several objects selected there are no handles. The test area is 10 pixels square, 2 more on
// each side than what is drawn, and the first match in enum order wins.
DesignCanvas::Handle DesignCanvas::handleAt(QPointF devicePoint) const {
    if (document_.selection().size() != 1)
        return None;
    const ReportObject* object = document_.primaryObject();
    const QRectF box = mapping().toDevice(object->rect);
    for (int h = TopLeft; h <= Left; ++h) {
        if (handleRect(box, static_cast<Handle>(h)).adjusted(-2, -2, 2, 2).contains(devicePoint))
            return static_cast<Handle>(h);
    }
    return None;
}

void DesignCanvas::paintGrid(QPainter& painter) const {
    const PaperMapping map = mapping();
    const QSizeF page = pageSizeMm(document_.page().setup);
    // A dot every other snap step keeps the paper calm; fewer when zoomed far out.
    double step = gridStepMm_ * 2;
    // Doubles the distance until the dots are at least 8 pixels apart. At 96 dpi and 25% a step of
    // 5 mm is 4.7 pixels, so the dots go to 10 mm, 9.4 pixels. It also bounds the number of dots
    // on a page zoomed far out.
    while (step * map.pixelsPerMm < 8)
        step *= 2;
    QVector<QPointF> dots;
    for (double x = step; x < page.width(); x += step) {
        for (double y = step; y < page.height(); y += step)
            dots.push_back(map.toDevice(x, y));
    }
    painter.setPen(QPen(QColor(190, 190, 190), 1));
    painter.drawPoints(dots.data(), static_cast<int>(dots.size()));
}

void DesignCanvas::paintMargins(QPainter& painter) const {
    const PageSetup& setup = document_.page().setup;
    const QSizeF page = pageSizeMm(setup);
    QPen marginPen(QColor(150, 150, 220));
    marginPen.setStyle(Qt::DashLine);
    painter.setPen(marginPen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(
        mapping().toDevice(Rect{setup.margins.left, setup.margins.top,
                                page.width() - setup.margins.left - setup.margins.right,
                                page.height() - setup.margins.top - setup.margins.bottom}));
}

// Where the band's label strip lies in device pixels: a column left of the printable area.
QRectF DesignCanvas::bandStrip(std::size_t band) const {
    const Page& page = document_.page();
    // bandTops gives the tops in page millimetres, in the order of the bands. The mapped box has
    // no width; it just supplies the left margin's x and the vertical range.
    const double top = bandTops(page).at(band);
    const QRectF box =
        mapping().toDevice(Rect{page.setup.margins.left, top, 0, page.bands.at(band).height});
    return QRectF(box.left() - kBandStripPixels, box.top(), kBandStripPixels, box.height());
}

// Measured from the paper's left edge, not from the margin. With that edge at 144 pixels the
// caption runs from 24 to 140, which leaves the gap of 4 before the paper.
QRectF DesignCanvas::bandCaption(std::size_t band) const {
    const Page& page = document_.page();
    const double top = bandTops(page).at(band);
    const QRectF box = mapping().toDevice(Rect{0, top, 0, page.bands.at(band).height});
    return QRectF(box.left() - kCaptionColumnPixels, box.top(),
                  kCaptionColumnPixels - kCaptionGapPixels, box.height());
}

// The strip and the caption count as one target, and the first band that contains the point wins.
std::optional<std::size_t> DesignCanvas::bandStripAt(QPointF devicePoint) const {
    for (std::size_t band = 0; band < document_.page().bands.size(); ++band) {
        if (bandStrip(band).contains(devicePoint) || bandCaption(band).contains(devicePoint))
            return band;
    }
    return std::nullopt;
}

std::optional<std::size_t> DesignCanvas::bandEdgeAt(QPointF devicePoint) const {
    const Page& page = document_.page();
    const std::vector<double> tops = bandTops(page);
    const PaperMapping map = mapping();
    // The edge can be grabbed over the whole width from the caption column to the right margin, so
    // also where it crosses the band's objects.
    const double left = map.toDevice(0, 0).x() - kCaptionColumnPixels;
    const double right =
        map.toDevice(pageSizeMm(page.setup).width() - page.setup.margins.right, 0).x();
    if (devicePoint.x() < left || devicePoint.x() > right)
        return std::nullopt;
    // From the last band up: a band of height 0 still gives its edge to the one above it.
    for (std::size_t band = page.bands.size(); band-- > 0;) {
        const double bottom = map.toDevice(0, tops[band] + page.bands[band].height).y();
        if (std::abs(devicePoint.y() - bottom) <= kBandEdgePixels)
            return band;
    }
    return std::nullopt;
}

// Each band as a tinted strip across the printable area with its bottom edge, its label strip
// left of the printable area, and its caption (kind and name) on the desk beside the paper.
// A selected band's strip and caption turn the selection's blue with white text.
void DesignCanvas::paintBands(QPainter& painter) const {
    const Page& page = document_.page();
    const PaperMapping map = mapping();
    const std::vector<double> tops = bandTops(page);
    const double width =
        pageSizeMm(page.setup).width() - page.setup.margins.left - page.setup.margins.right;
    QFont font = painter.font();
    font.setPixelSize(10);
    // Saved before the font, the clip and the render hint are set, so that the restore at the end
    // hides them from the painting that follows.
    painter.save();
    painter.setFont(font);
    // Bands that run past the paper's bottom are cut off there, strips and captions included.
    const QSizeF paper = pageSizeMm(page.setup);
    // Widened to the left by the caption column, since the captions lie outside the paper.
    painter.setClipRect(map.toDevice(Rect{0, 0, paper.width(), paper.height()})
                            .adjusted(-kCaptionColumnPixels, 0, 0, 0));
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (std::size_t i = 0; i < page.bands.size(); ++i) {
        const Band& band = page.bands[i];
        const QRectF box = map.toDevice(Rect{page.setup.margins.left, tops[i], width, band.height});
        // The selected band is optional; an empty one compares unequal to each index, so then no
        // band is drawn as selected.
        const bool selected = document_.selectedBand() == i;
        painter.fillRect(box, QColor(250, 248, 235));
        painter.setPen(QPen(QColor(170, 160, 120), 1, Qt::DashLine));
        // This is the line bandEdgeAt looks for when the user drags the band's height.
        painter.drawLine(box.bottomLeft(), box.bottomRight());
        const QColor tab = selected ? kSelectionColor : QColor(215, 205, 160);
        painter.fillRect(bandStrip(i), tab);
        paintBandCaption(painter, i, tab, selected ? QColor(255, 255, 255) : QColor(60, 50, 20));
        if (selected) {
            painter.setPen(QPen(kSelectionColor, 1, Qt::DashLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(box);
        }
    }
    painter.restore();
}

// The caption's text is elided to the column and clipped to the band's height (a thin band
// shows what fits); its whole text is in the object tree.
void DesignCanvas::paintBandCaption(QPainter& painter, std::size_t band, const QColor& fill,
                                    const QColor& text) const {
    const Band& shown = document_.page().bands.at(band);
    const QRectF caption = bandCaption(band);
    painter.fillRect(caption, fill);
    painter.save();
    // Intersects with the clip paintBands has set. Replacing that clip would let the text of a
    // cut-off band show below the paper.
    painter.setClipRect(caption, Qt::IntersectClip);
    painter.setPen(text);
    const QString label = QStringLiteral("%1: %2").arg(
        QString::fromStdString(bandKindName(shown.kind)), QString::fromStdString(shown.name));
    const QRectF room = caption.adjusted(4, 1, -3, 0);
    painter.drawText(
        room, Qt::AlignLeft | Qt::AlignTop,
        painter.fontMetrics().elidedText(label, Qt::ElideRight, static_cast<int>(room.width())));
    painter.restore();
}

void DesignCanvas::paintSelection(QPainter& painter) const {
    const PaperMapping map = mapping();
    const auto& objects = document_.objects();
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (std::size_t index : document_.selection()) {
        // Normalized for the outline; the handles further down use the box as it is, in agreement
        // with handleAt.
        const QRectF box = map.toDevice(objects.at(index).rect).normalized();
        QPen pen(kSelectionColor);
        pen.setStyle(Qt::DashLine);
        // The primary object, which the panel's single values follow, is drawn stronger.
        pen.setWidth(index == document_.primary() && document_.selection().size() > 1 ? 2 : 1);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box);
    }
    if (document_.selection().size() == 1) {
        const QRectF box = map.toDevice(document_.primaryObject()->rect);
        painter.setPen(QColor(0, 60, 160));
        painter.setBrush(QColor(0, 120, 255));
        for (int h = TopLeft; h <= Left; ++h)
            painter.drawRect(handleRect(box, static_cast<Handle>(h)));
    }
    // The index was kept from the last drag move, so it is checked against the present list before
    // use.
    if (dropTarget_ && *dropTarget_ < objects.size()) {
        painter.setPen(QPen(QColor(0, 150, 60), 2));
        painter.setBrush(QColor(0, 200, 80, 40));
        painter.drawRect(map.toDevice(objects[*dropTarget_].rect).normalized());
    }
    // Choosing with a marquee and drawing the frame of a new object share the same two points and
    // the same look.
    if (drag_ == Drag::Marquee || drag_ == Drag::Place) {
        QPen pen(kSelectionColor);
        pen.setStyle(Qt::DotLine);
        painter.setPen(pen);
        painter.setBrush(QColor(0, 120, 255, 30));
        painter.drawRect(QRectF(map.toDevice(pressMm_.x(), pressMm_.y()),
                                map.toDevice(marqueeEndMm_.x(), marqueeEndMm_.y()))
                             .normalized());
    }
}

std::optional<std::string> canvasShortText(std::string_view text) {
    std::optional<Expression> sole;
    try {
        sole = sharedParser().compileText(text).soleExpression();
    } catch (const std::exception&) {
        return std::nullopt; // a syntax error shows as written
    }
    if (!sole)
        return std::nullopt;
    const ExpressionShape shape = sole->shape();
    if (shape.kind == ExpressionShape::Kind::Field)
        return shape.column;
    // The operand count is checked here, before the two operands are read by index below.
    if (shape.kind != ExpressionShape::Kind::BuiltIn ||
        (shape.function != "FORMATFLOAT" && shape.function != "FORMATDATETIME") ||
        shape.operands.size() != 2)
        return std::nullopt;
    const ExpressionShape format = shape.operands[0].shape();
    const ExpressionShape field = shape.operands[1].shape();
    // The format must be a text literal and the value a plain field. With anything nested in them
    // the short form would hide part of the expression.
    if (format.kind != ExpressionShape::Kind::Literal ||
        format.literal.type() != Value::Type::Text || field.kind != ExpressionShape::Kind::Field)
        return std::nullopt;
    return format.literal.toText() + " " + field.column;
}

// Takes over tool tip requests and leaves the other events to the base class.
bool DesignCanvas::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    // A text shown in its short form tells its whole text.
    auto* help = static_cast<QHelpEvent*>(event);
    if (const auto hit = objectAt(mapping().toPaper(help->pos()))) {
        const auto* text = std::get_if<TextObject>(&document_.objects()[*hit].content);
        // Just asks whether paintEvent shows a short form; other texts can be read on the canvas
        // already.
        if (text && canvasShortText(text->text)) {
            QToolTip::showText(help->globalPos(), QString::fromStdString(text->text), this);
            return true;
        }
    }
    // A tip left from another object must go. Ignoring the event lets the parent widget answer it.
    QToolTip::hideText();
    event->ignore();
    return true;
}

// Paints from back to front; the bands are filled areas, so they go over the grid and the margins
// but under the objects.
void DesignCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Mid)); // the desk, as around the canvas
    const PaperMapping map = mapping();
    const PageSetup& setup = document_.page().setup;
    const QSizeF page = pageSizeMm(setup);
    painter.fillRect(map.toDevice(Rect{0, 0, page.width(), page.height()}).translated(3, 3),
                     QColor(80, 80, 80));
    paintPaper(painter, setup, map);
    if (showGrid_)
        paintGrid(painter);
    paintMargins(painter);
    paintBands(painter);
    // A copy, because the texts are replaced by their short forms for display; the document keeps
    // the full ones.
    std::vector<ReportObject> shown = document_.objects();
    for (ReportObject& object : shown) {
        auto* text = std::get_if<TextObject>(&object.content);
        if (!text)
            continue;
        if (std::optional<std::string> shortText = canvasShortText(text->text))
            text->text = std::move(*shortText);
    }
    paintObjects(painter, shown, map, PaintMode::Design);
    paintSelection(painter);
}

// Tests in the order of mousePressEvent, armed kind, handle, band edge, so that the cursor tells
// what a press would do.
void DesignCanvas::updateCursor(QPointF devicePoint) {
    if (armed_) {
        setCursor(Qt::CrossCursor);
        return;
    }
    const Handle handle = handleAt(devicePoint);
    if (handle == None && bandEdgeAt(devicePoint)) {
        setCursor(Qt::SplitVCursor);
        return;
    }
    switch (handle) {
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
}

void DesignCanvas::mousePressEvent(QMouseEvent* event) {
    // Comes first: the typed text has to be in the document before beforeDrag_ copies it and
    // before the selection changes.
    finishInPlace(true);
    setFocus(Qt::MouseFocusReason);
    const QPointF device = event->position();
    const QPointF here = mapping().toPaper(device);
    if (event->button() == Qt::RightButton) {
        // The context menu works on the object under the pointer.
        if (const auto hit = objectAt(here); hit && !document_.isSelected(*hit))
            document_.setSelection({*hit});
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    pressMm_ = here;
    marqueeEndMm_ = pressMm_;
    // An armed kind goes before handles, bands and objects, so a new object can be started on top
    // of them. No copy is needed, since the document does not change until the release.
    if (armed_) {
        drag_ = Drag::Place;
        return;
    }
    // Copies the whole template, for the commit at the release and for cancelInteraction to put
    // back.
    beforeDrag_ = document_.content();
    if (const Handle handle = handleAt(device); handle != None) {
        drag_ = Drag::Resize;
        dragHandle_ = handle;
        pressRect_ = document_.primaryObject()->rect;
        return;
    }
    // The order of the tests counts where targets overlap: handles over band edges, edges over
    // strips and captions, and those over objects.
    if (const auto band = bandEdgeAt(device)) {
        drag_ = Drag::BandHeight;
        draggedBand_ = *band;
        document_.selectBand(*band);
        return;
    }
    if (const auto band = bandStripAt(device)) {
        // A strip just selects its band. With no drag set, the release does no more than drop the
        // copy.
        drag_ = Drag::None;
        document_.selectBand(*band);
        return;
    }
    const auto hit = objectAt(pressMm_);
    const bool extend = extendsSelection(event->modifiers());
    if (hit) {
        std::vector<std::size_t> selection = document_.selection();
        // Shift or Ctrl switches the object in or out of the selection and starts no drag.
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
        // An object that is already selected leaves the selection alone, so that the whole group
        // moves.
        if (!document_.isSelected(*hit))
            document_.setSelection({*hit});
        drag_ = Drag::Move;
        // Filled in the order of the selection, on which the pairing by index in moveTo depends.
        startRects_.clear();
        for (std::size_t index : document_.selection())
            startRects_.push_back(document_.objects().at(index).rect);
        return;
    }
    // A press on the empty page clears objects and band, unless the marquee is to add to the
    // selection.
    if (!extend) {
        document_.setSelection({});
        document_.selectBand(std::nullopt);
    }
    drag_ = Drag::Marquee;
}

void DesignCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPointF here = mapping().toPaper(event->position());
    // Sent during drags as well, before the document changes.
    emit cursorMoved(here);
    switch (drag_) {
    case Drag::None:
        updateCursor(event->position());
        break;
    case Drag::Marquee:
    case Drag::Place:
        marqueeEndMm_ = here;
        update();
        break;
    case Drag::Move:
        moveTo(here);
        break;
    case Drag::Resize:
        resizeTo(here);
        break;
    case Drag::BandHeight:
        sizeBandTo(here);
        break;
    }
}

// The band's bottom edge follows the pointer (on the grid); its objects keep their place
// relative to its top, and the bands below move with the edge.
void DesignCanvas::sizeBandTo(QPointF paperMm) {
    const std::vector<double> tops = bandTops(document_.page());
    // The index dates from the press; if the page has fewer bands by now, the move is dropped.
    if (draggedBand_ >= tops.size())
        return;
    // The edge snaps, not the height: with the top at 41 mm and the pointer at 63.1, the edge goes
    // to 62.5 and the height is 21.5.
    const double height =
        std::clamp(snap(paperMm.y()) - tops[draggedBand_], kMinBandHeight, kMaxLength);
    const std::size_t band = draggedBand_;
    document_.applyLive([&](Template& report) {
        report.pages.at(static_cast<std::size_t>(document_.pageIndex())).bands.at(band).height =
            height;
    });
}

void DesignCanvas::moveTo(QPointF paperMm) {
    // The threshold is in screen pixels, so at scale 2 and 96 dpi a drag starts after 0.4 mm, at
    // scale 1 after 0.8 mm.
    const QPointF travel = (paperMm - pressMm_) * mapping().pixelsPerMm;
    if (std::abs(travel.x()) + std::abs(travel.y()) < kDragThreshold)
        return;
    // The primary object lands on the grid; the others keep their distance to it.
    const Rect& anchor = startRects_.front();
    // Computed from the rectangles at the press, so repeated moves do not pile up rounding. An
    // anchor at 6 mm dragged by 5 reaches 11, snaps to 10, and all objects move by 4.
    const double dx = snap(anchor.x + paperMm.x() - pressMm_.x()) - anchor.x;
    const double dy = snap(anchor.y + paperMm.y() - pressMm_.y()) - anchor.y;
    const std::vector<std::size_t> selection = document_.selection();
    document_.applyLive([&](Template& report) {
        for (std::size_t i = 0; i < selection.size(); ++i) {
            // `index` i stands for the same object in both lists, since the selection has not
            // changed since the press.
            document_.editObjectIn(report, selection[i], [&](ReportObject& object) {
                object.rect.x = std::clamp(startRects_[i].x + dx, -kMaxLength, kMaxLength);
                object.rect.y = std::clamp(startRects_[i].y + dy, -kMaxLength, kMaxLength);
            });
        }
    });
}

// Rebuilds the rectangle from the one at the press for each move, replacing just the sides the
// handle moves. Top alone sets `top`; TopLeft sets `top` and `left`. With a box from 20 to 50 mm
// and its left side dragged to 31, the side snaps to 30 and the width is 20.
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
    // Both reads need a primary object. A resize begins at a handle, and handles exist just for a
    // single selected object.
    const std::size_t index = *document_.primary();
    const double minimum = minimumSide(*document_.primaryObject());
    // A box dragged over its opposite side flips; lines keep their direction as drawn.
    Rect rect{std::min(left, right), std::min(top, bottom), std::abs(right - left),
              std::abs(bottom - top)};
    rect.width = std::clamp(rect.width, minimum, kMaxLength);
    rect.height = std::clamp(rect.height, minimum, kMaxLength);
    document_.applyLive([&](Template& report) {
        document_.editObjectIn(report, index, [&](ReportObject& object) { object.rect = rect; });
    });
}

// Ends a placement: a drag gives the new object its frame, a mere click just its corner, with
// width and height 0.
void DesignCanvas::finishPlacement(QPointF paperMm) {
    // Read before disarm, which empties armed_.
    const ObjectKind kind = *armed_;
    disarm();
    const QPointF travel = (paperMm - pressMm_) * mapping().pixelsPerMm;
    Rect place{snap(pressMm_.x()), snap(pressMm_.y()), 0, 0};
    if (std::abs(travel.x()) + std::abs(travel.y()) >= kDragThreshold) {
        // Both corners snap, and the drag may go in any direction. From 12.2 to 41 mm the frame
        // runs from 12.5 to 40, so it is 27.5 wide.
        const QRectF dragged = QRectF(QPointF(snap(pressMm_.x()), snap(pressMm_.y())),
                                      QPointF(snap(paperMm.x()), snap(paperMm.y())))
                                   .normalized();
        place = Rect{dragged.x(), dragged.y(), dragged.width(), dragged.height()};
    }
    document_.insertObjectAt(kind, place);
}

// Selects what the marquee touches, not just what lies fully inside it. With a modifier the result
// is added to the old selection.
void DesignCanvas::finishMarquee(Qt::KeyboardModifiers modifiers) {
    const QRectF marquee = QRectF(pressMm_, marqueeEndMm_).normalized();
    std::vector<std::size_t> selection =
        extendsSelection(modifiers) ? document_.selection() : std::vector<std::size_t>{};
    const auto& objects = document_.objects();
    for (std::size_t i = 0; i < objects.size(); ++i) {
        QRectF box = normalizedBox(objects[i].rect);
        box.adjust(0, 0, 0.01, 0.01); // flat lines still intersect
        // A marquee without width or height selects nothing, so a plain click on the empty page
        // ends with an empty selection.
        if (marquee.width() > 0 && marquee.height() > 0 && marquee.intersects(box))
            selection.push_back(i);
    }
    document_.setSelection(std::move(selection));
    update();
}

void DesignCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const Drag finished = drag_;
    // Reset before the work below, so that repaints and calls coming back from the document find
    // no drag running.
    drag_ = Drag::None;
    const QPointF here = mapping().toPaper(event->position());
    switch (finished) {
    case Drag::Place:
        finishPlacement(here);
        break;
    case Drag::Marquee:
        finishMarquee(event->modifiers());
        break;
    case Drag::Move:
        // Objects dragged into another band now belong to it.
        if (beforeDrag_)
            document_.commitLive(std::move(*beforeDrag_), true);
        break;
    case Drag::Resize:
    // Resizing an object and sizing a band commit alike: the document already holds the new state
    // and gets the old one here.
    case Drag::BandHeight:
        if (beforeDrag_)
            document_.commitLive(std::move(*beforeDrag_));
        break;
    case Drag::None:
        break;
    }
    // Whatever the drag was, the copy is dropped, so that a later drag cannot commit against an
    // outdated state.
    beforeDrag_.reset();
}

// While a kind is armed the double click is left alone. Otherwise the text editor is tried first;
// editRequested goes out when the object has no text to edit in place.
void DesignCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || armed_)
        return;
    if (const auto hit = objectAt(mapping().toPaper(event->position()))) {
        document_.setSelection({*hit});
        if (!editTextInPlace(*hit))
            emit editRequested(*hit);
    }
}

void DesignCanvas::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Handled here, so that Escape never reaches the window (where it would close it).
        cancelInteraction();
        return;
    }
    // The keyboard's way to place an object: no point is given, so the position is left to the
    // document.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && armed_) {
        const ObjectKind kind = *armed_;
        disarm();
        document_.insertObject(kind);
        return;
    }
    // Ctrl gives 0.5 mm for fine work; otherwise the arrows move by one grid step, whether or not
    // snapping is on.
    const double step = event->modifiers() & Qt::ControlModifier ? kFineArrowStepMm : gridStepMm_;
    double dx = 0;
    double dy = 0;
    switch (event->key()) {
    case Qt::Key_Left:
        dx = -step;
        break;
    case Qt::Key_Right:
        dx = step;
        break;
    case Qt::Key_Up:
        dy = -step;
        break;
    case Qt::Key_Down:
        dy = step;
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // Ignored so that the key reaches the scroll area, which can scroll the page with it.
    if (document_.selection().empty()) {
        event->ignore();
        return;
    }
    if (event->modifiers() & Qt::ShiftModifier)
        document_.resizeSelection(dx, dy, "arrow-resize");
    else
        document_.moveSelection(dx, dy, "arrow-move");
}

void DesignCanvas::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) {
        event->ignore(); // the scroll area scrolls
        return;
    }
    // The position is in canvas coordinates; DesignArea maps it to its viewport. The turn is
    // accepted, or the scroll area would get the same event and zoom a second time.
    emit zoomWheelTurned(event->angleDelta().y(), event->position().toPoint());
    event->accept();
}

void DesignCanvas::contextMenuEvent(QContextMenuEvent* event) {
    // Done here as well as in the press, because the menu can also be opened from the keyboard,
    // without a press.
    if (const auto hit = objectAt(mapping().toPaper(event->pos()));
        hit && !document_.isSelected(*hit))
        document_.setSelection({*hit});
    emit contextMenuRequested(event->globalPos());
}

// A barcode or check box under the pointer takes a dropped field as its value.
std::optional<std::size_t> DesignCanvas::fieldTargetAt(QPointF paperMm) const {
    // Looks at the topmost object alone: a barcode covered by another object is no target.
    const auto hit = objectAt(paperMm);
    if (!hit)
        return std::nullopt;
    const ObjectKind kind = document_.objects()[*hit].kind();
    if (kind == ObjectKind::Barcode || kind == ObjectKind::CheckBox)
        return hit;
    return std::nullopt;
}

void DesignCanvas::dragEnterEvent(QDragEnterEvent* event) {
    // Without this acceptance Qt sends no move or drop events for the drag. Data without a field
    // is turned away here.
    if (dataFieldFrom(event->mimeData()))
        event->acceptProposedAction();
}

void DesignCanvas::dragMoveEvent(QDragMoveEvent* event) {
    if (!dataFieldFrom(event->mimeData()))
        return;
    const auto target = fieldTargetAt(mapping().toPaper(event->position()));
    // Repaints when the target changes and not on each move.
    if (target != dropTarget_) {
        dropTarget_ = target;
        update();
    }
    event->acceptProposedAction();
}

void DesignCanvas::dragLeaveEvent(QDragLeaveEvent*) {
    dropTarget_.reset();
    update();
}

// A field dropped on a barcode or check box becomes its value, and that object is selected.
// Anywhere else it makes a new text object at the snapped point, with no size given.
void DesignCanvas::dropEvent(QDropEvent* event) {
    dropTarget_.reset();
    const auto field = dataFieldFrom(event->mimeData());
    if (!field)
        return;
    const QPointF at = mapping().toPaper(event->position());
    if (const auto target = fieldTargetAt(at)) {
        document_.setValueExpression(*target, field->expression());
        document_.setSelection({*target});
    } else {
        document_.insertObjectAt(ObjectKind::Text, Rect{snap(at.x()), snap(at.y()), 0, 0},
                                 [&](ReportObject& object) {
                                     // The kind asked for is Text, so the content holds a
                                     // TextObject; std::get would throw for another one.
                                     std::get<TextObject>(object.content).text = field->textPart();
                                 });
    }
    event->acceptProposedAction();
    // The drag may have come from another widget; with the focus here the arrow keys work on the
    // object at once.
    setFocus();
}

// Opens an editor over the object and returns false if the index is out of range or the object has
// no editable text. Closing any editor that is still open comes first, since inPlace_ holds one at
// a time.
bool DesignCanvas::editTextInPlace(std::size_t index) {
    finishInPlace(true);
    if (index >= document_.objects().size())
        return false;
    // A copy that lives to the end of the method; `text` points into it.
    ReportObject object = document_.objects()[index];
    const std::string* text = inPlaceText(object);
    if (!text)
        return false;
    const PaperMapping map = mapping();
    // The zoom enters the font through the resolution: at 96 dpi and 150% the mapping gives 144,
    // so the typed text is scaled with the page.
    const RenderScale scale = RenderScale::forDpi(map.pixelsPerMm * 25.4, logicalDpiY());
    auto* editor = new QPlainTextEdit(this);
    editor->setObjectName(QStringLiteral("inPlaceEditor"));
    editor->setFont(toQFont(inPlaceStyle(object)->font, scale.fontPointScale));
    editor->setPlainText(QString::fromStdString(*text));
    editor->setFrameShape(QFrame::Box);
    editor->document()->setDocumentMargin(1);
    const QRect box = map.toDevice(object.rect).normalized().toAlignedRect();
    // Room for at least one line and a few characters, even over a small object.
    editor->setGeometry(box.x(), box.y(), std::max(box.width(), 80),
                        std::max(box.height(), editor->fontMetrics().height() + 8));
    editor->installEventFilter(this);
    editor->show();
    editor->setFocus();
    editor->selectAll();
    // Set last: until then eventFilter treats the editor as a stranger and lets the events of
    // showing and focusing pass.
    inPlace_ = editor;
    inPlaceIndex_ = index;
    return true;
}

// Closes the editor and, if `keep` is set, writes its text to the object it was opened for. Does
// nothing when no editor is open, so callers need not check.
void DesignCanvas::finishInPlace(bool keep) {
    if (!inPlace_)
        return;
    QPlainTextEdit* editor = inPlace_;
    inPlace_ = nullptr; // before anything that could come back here (focus changes)
    // Hiding the editor takes its focus away; without the filter that no longer comes back here.
    editor->removeEventFilter(this);
    const std::string text = editor->toPlainText().toStdString();
    editor->hide();
    // Deleted later and not at once, because the call may come from eventFilter while Qt is still
    // delivering an event to the editor.
    editor->deleteLater();
    if (keep) {
        // Goes by the index stored at opening and looks for the text again, in the document's own
        // object and not in the copy.
        document_.changeObject(inPlaceIndex_, [&](ReportObject& object) {
            if (std::string* target = inPlaceText(object))
                *target = text;
        });
    }
    setFocus();
}

// Watches the open editor: Escape drops the text, Ctrl+Enter keeps it, and so does losing the
// focus. A plain Enter passes through and starts a new line.
bool DesignCanvas::eventFilter(QObject* watched, QEvent* event) {
    if (watched != inPlace_)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            finishInPlace(false);
            // Returning true swallows the key, so the editor, already hidden, does not act on it.
            return true;
        }
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & Qt::ControlModifier)) {
            finishInPlace(true);
            return true;
        }
    } else if (event->type() == QEvent::ShortcutOverride) {
        // Escape belongs to the editor while it is open, not to the window's shortcuts.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        const auto* focus = static_cast<QFocusEvent*>(event);
        // A context menu of the editor itself takes the focus for a moment.
        if (focus->reason() != Qt::PopupFocusReason)
            finishInPlace(true);
    }
    // Also reached after a focus loss has closed the editor; the object still exists then, thanks
    // to deleteLater.
    return QWidget::eventFilter(watched, event);
}

Ruler::Ruler(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent), orientation_(orientation) {}

// The origin is where the paper's edge lies along the ruler, negative once it has scrolled out of
// view.
void Ruler::setScale(double originPixels, double pixelsPerMm) {
    origin_ = originPixels;
    pixelsPerMm_ = pixelsPerMm;
    update();
}

// Millimetres, as every length the designer shows: a numbered tick every `labelStep` mm, and
// finer ticks as far as the zoom leaves room for them.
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
    int labelStep = 10;
    // Widens the labels' distance to 50, 100, 200 and so on until they are at least 28 pixels
    // apart. At 96 dpi, 100% keeps 10 mm (37.8 pixels), 50% goes to 50 mm, and 10% to 100 mm.
    while (labelStep * pixelsPerMm_ < 28)
        labelStep *= labelStep % 10 == 0 && labelStep % 50 != 0 ? 5 : 2;
    // With 4 pixels or more per millimetre each one gets a tick. Below that it is 5 mm for labels
    // 10 mm apart, else a fifth of the label distance, so a label falls on a tick.
    const int tickStep = pixelsPerMm_ >= 4 ? 1 : (labelStep <= 10 ? 5 : labelStep / 5);
    // Rounded down to a multiple of the tick step, or the loop would miss the labelled values.
    // With the origin at 144 pixels, 1.89 pixels per millimetre and a step of 10 the ruler starts
    // at -80.
    const int first = static_cast<int>(std::floor(-origin_ / pixelsPerMm_ / tickStep)) * tickStep;
    const int last = static_cast<int>(std::ceil((length - origin_) / pixelsPerMm_));
    for (int mm = first; mm <= last; mm += tickStep) {
        const double at = origin_ + mm * pixelsPerMm_;
        const bool labelled = mm % labelStep == 0;
        const int tick = labelled ? thickness / 2 : (mm % 5 == 0 ? thickness / 3 : thickness / 6);
        if (horizontal)
            painter.drawLine(QPointF(at, thickness - tick), QPointF(at, thickness));
        else
            painter.drawLine(QPointF(thickness - tick, at), QPointF(thickness, at));
        if (labelled && mm >= 0) {
            const QString label = QString::number(mm);
            if (horizontal) {
                painter.drawText(QPointF(at + 2, 10), label);
            } else {
                // On the vertical ruler the number is turned to read downwards, as the strip is
                // too narrow for long ones. Save and restore keep the turn away from the next
                // tick.
                painter.save();
                painter.translate(10, at + 2);
                painter.rotate(90);
                painter.drawText(QPointF(0, 0), label);
                painter.restore();
            }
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
    // Frees the strips for the rulers, which belong to the area and not to the viewport and so do
    // not scroll with the canvas.
    setViewportMargins(kRulerSize, kRulerSize, 0, 0);
    top_ = new Ruler(Qt::Horizontal, this);
    top_->setObjectName(QStringLiteral("horizontalRuler"));
    left_ = new Ruler(Qt::Vertical, this);
    left_->setObjectName(QStringLiteral("verticalRuler"));
    canvas_->installEventFilter(this); // the rulers follow the canvas when it moves
    // The canvas reports the pointer in its own coordinates; zoomWheel expects those of the
    // viewport.
    connect(canvas_, &DesignCanvas::zoomWheelTurned, this, [this](int angleDelta, QPoint at) {
        zoomWheel(angleDelta, canvas_->mapTo(viewport(), at));
    });
    // A fitting zoom follows the page's size.
    connect(&document, &DesignerDocument::pageChanged, this, &DesignArea::applyZoom);
    connect(&document, &DesignerDocument::contentChanged, this, &DesignArea::applyZoom);
}

// Brings the percentage into range before it is stored, so listeners receive the value in use. The
// signal goes out after the canvas has its new scale.
void DesignArea::setZoom(Zoom zoom) {
    zoom.percent = std::clamp(zoom.percent, kMinZoomPercent, kMaxZoomPercent);
    zoom_ = zoom;
    applyZoom();
    emit zoomChanged(zoom_);
}

void DesignArea::stepZoom(int direction) {
    // Starts from the scale on the screen and not from the stored percentage. A page fitted at 87%
    // therefore goes to 100 or 75, and the fitting mode ends.
    const int now = static_cast<int>(std::lround(canvas_->scale() * 100));
    setZoom({Zoom::Mode::Percent, zoomStep(now, direction)});
}

// Zooms so that the paper point under the pointer stays there: it is noted in millimetres before
// the step and scrolled back to `at` afterwards. If that point comes to lie at x = 900 on the
// canvas and the pointer is at 300, the scroll bar goes to 600. The scroll bars limit the value,
// so near the paper's edge the point may shift.
void DesignArea::stepZoomAt(int direction, QPoint at) {
    const QPoint onCanvas = canvas_->mapFrom(viewport(), at);
    const QPointF paperMm = canvas_->mapping().toPaper(QPointF(onCanvas));
    stepZoom(direction); // the scroll area sizes its scroll bars to the new canvas at once
    const QPointF now = canvas_->mapping().toDevice(paperMm.x(), paperMm.y());
    // The canvas lies at minus the scroll bars' values when it is larger than the view.
    horizontalScrollBar()->setValue(static_cast<int>(std::lround(now.x() - at.x())));
    verticalScrollBar()->setValue(static_cast<int>(std::lround(now.y() - at.y())));
}

// Gets the turns made over the desk beside the canvas, and those the canvas has ignored because
// Ctrl was not held.
void DesignArea::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QScrollArea::wheelEvent(event);
        return;
    }
    event->accept();
    zoomWheel(event->angleDelta().y(), event->position().toPoint()); // in the viewport
}

// zoomWheel_ collects partial turns between calls. A fast turn of several notches is made step by
// step, so each one stops at the next listed percentage.
void DesignArea::zoomWheel(int angleDelta, QPoint at) {
    const int notches = takeWheelNotches(zoomWheel_, angleDelta);
    for (int step = 0; step < std::abs(notches); ++step)
        stepZoomAt(notches > 0 ? 1 : -1, at);
}

void DesignArea::applyZoom() {
    // One pixel spare: the canvas rounds its size up.
    const QSizeF room = QSizeF(viewport()->size()) -
                        QSizeF(2 * kPaperPadding + kCaptionColumnPixels + 1, 2 * kPaperPadding + 1);
    // Takes the padding and the caption column off the room, as they do not scale: of a viewport
    // 1000 pixels wide 831 are left for the paper. In Percent mode the room has no effect, and
    // setScale returns early if nothing changed.
    canvas_->setScale(zoomScale(zoom_, canvas_->paperSizeAtRealScale(), room,
                                verticalScrollBar()->sizeHint().width()));
    updateRulers();
}

// Watches the canvas without holding back any of its events.
bool DesignArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == canvas_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        updateRulers();
    return QScrollArea::eventFilter(watched, event);
}

void DesignArea::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    const QRect area = viewport()->geometry();
    top_->setGeometry(area.left(), area.top() - kRulerSize, area.width(), kRulerSize);
    left_->setGeometry(area.left() - kRulerSize, area.top(), kRulerSize, area.height());
    // A fixed percentage does not depend on the size of the window; the fitting modes do.
    if (zoom_.mode != Zoom::Mode::Percent)
        applyZoom();
    updateRulers();
}

// The base class moves the canvas first; the rulers then read its new position.
void DesignArea::scrollContentsBy(int dx, int dy) {
    QScrollArea::scrollContentsBy(dx, dy);
    updateRulers();
}

// The canvas position plus the paper's origin on it: at x = -200 and origin 144 the horizontal
// ruler has its zero at -56.
void DesignArea::updateRulers() {
    const PaperMapping map = canvas_->mapping();
    const QPoint canvasAt = canvas_->pos(); // in viewport coordinates
    top_->setScale(canvasAt.x() + map.origin.x(), map.pixelsPerMm);
    left_->setScale(canvasAt.y() + map.origin.y(), map.pixelsPerMm);
}

} // namespace engine::ui
