/*
 * Turns a zoom into a drawing scale, and wheel turns, steps and list entries into zooms. Stepping
 * and the drop-down list read one table of percentages. ZoomBox translates both ways between a
 * zoom and a list row, which relies on the two fitting modes being the first rows.
 */
#include "engine/ui/common/zoom.h"

#include <QWheelEvent>
#include <algorithm>
#include <array>

namespace engine::ui {

namespace {

// Must stay in ascending order: zoomStep takes the first match from either end.
constexpr std::array<int, 10> kZoomPercents{25, 50, 75, 100, 125, 150, 200, 300, 400, 800};
constexpr int kFirstPercentEntry = 2; // after "Page width" and "Whole page"
constexpr double kSmallestFit = 0.05;

} // namespace

// From 110, in gives 125 and out gives 100; a direction of 0 counts as out.
int zoomStep(int percent, int direction) {
    if (direction > 0) {
        const auto* above = std::find_if(kZoomPercents.begin(), kZoomPercents.end(),
                                         [percent](int listed) { return listed > percent; });
        return above == kZoomPercents.end() ? kZoomPercents.back() : *above;
    }
    const auto below = std::find_if(kZoomPercents.rbegin(), kZoomPercents.rend(),
                                    [percent](int listed) { return listed < percent; });
    return below == kZoomPercents.rend() ? kZoomPercents.front() : *below;
}

int takeWheelNotches(int& pending, int angleDelta) {
    pending += angleDelta;
    // A step is 120: pending 100 plus a turn of 50 gives one notch and leaves 30.
    const int notches = pending / QWheelEvent::DefaultDeltasPerStep; // toward zero
    pending -= notches * QWheelEvent::DefaultDeltasPerStep;
    return notches;
}

double zoomScale(const Zoom& zoom, QSizeF paper, QSizeF room, int scrollBarWidth) {
    // An empty paper would mean a division by zero below, so it uses the percentage as well.
    if (zoom.mode == Zoom::Mode::Percent || paper.isEmpty())
        return std::clamp(zoom.percent, kMinZoomPercent, kMaxZoomPercent) / 100.0;
    const double widthScale = (room.width() - scrollBarWidth) / paper.width();
    if (zoom.mode == Zoom::Mode::PageWidth)
        return std::max(kSmallestFit, widthScale);
    return std::max(kSmallestFit,
                    std::min(room.width() / paper.width(), room.height() / paper.height()));
}

ZoomBox::ZoomBox(QWidget* parent) : QComboBox(parent) {
    setObjectName(QStringLiteral("zoom"));
    setToolTip(QStringLiteral("Zoom"));
    // A plain drop-down list: the style's default popup centres the current entry on the box
    // and so reaches above the screen for a window at its top.
    setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    setMaxVisibleItems(16);
    addItem(QStringLiteral("Page width"));
    addItem(QStringLiteral("Whole page"));
    for (int percent : kZoomPercents)
        addItem(QStringLiteral("%1%").arg(percent));
    connect(this, &QComboBox::activated, this, &ZoomBox::entryChosen);
}

void ZoomBox::showZoom(const Zoom& zoom) {
    const QSignalBlocker block(this);
    if (zoom.mode == Zoom::Mode::PageWidth) {
        setCurrentIndex(0);
        return;
    }
    if (zoom.mode == Zoom::Mode::WholePage) {
        setCurrentIndex(1);
        return;
    }
    const QString text = QStringLiteral("%1%").arg(zoom.percent);
    int index = findText(text);
    if (index < 0) {
        // Removes the extra entry of an earlier call, so the list holds at most one unlisted
        // percentage.
        while (count() > kFirstPercentEntry + static_cast<int>(kZoomPercents.size()))
            removeItem(count() - 1);
        addItem(text);
        index = count() - 1;
    }
    setCurrentIndex(index);
}

void ZoomBox::entryChosen(int index) {
    // The rows after the first two hold text such as "125%"; cutting the last character leaves the
    // number.
    if (index == 0)
        emit zoomChosen({Zoom::Mode::PageWidth, 100});
    else if (index == 1)
        emit zoomChosen({Zoom::Mode::WholePage, 100});
    else
        emit zoomChosen({Zoom::Mode::Percent, itemText(index).chopped(1).toInt()});
}

} // namespace engine::ui
