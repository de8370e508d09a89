// The zoom of a page on the screen, shared by the preview and the designer: a percentage or one
// of the two fitting modes, the steps of zoom in and out, and the zoom list of both toolbars.
#pragma once

#include <QComboBox>
#include <QSize>
#include <QSizeF>

namespace engine::ui {

struct Zoom {
    enum class Mode { Percent, PageWidth, WholePage };
    Mode mode = Mode::Percent;
    int percent = 100; // used in Percent mode

    // The engine's default zoom: the page at its real size.
    static constexpr Zoom defaultZoom() { return {}; }
    friend bool operator==(const Zoom&, const Zoom&) = default;
};

inline constexpr int kMinZoomPercent = 5;
inline constexpr int kMaxZoomPercent = 1000;

// The listed percentage after `percent` in the direction of `direction` (> 0 in, < 0 out); the
// largest or smallest listed one at the ends.
int zoomStep(int percent, int direction);

// Adds a wheel's turn (`angleDelta`, in eighths of a degree) to `pending` and takes out the
// whole notches it now holds: the zoom steps to make, > 0 in, < 0 out. Part of a notch (a
// touchpad's small turns) waits in `pending` for the rest.
int takeWheelNotches(int& pending, int angleDelta);

// The scale (1 = real size) that fits a paper of `paper` pixels at real size into `room` pixels:
// its width, leaving `scrollBarWidth` for the vertical scroll bar that a page-wide view needs,
// or the whole page. Percent mode gives its percentage.
double zoomScale(const Zoom& zoom, QSizeF paper, QSizeF room, int scrollBarWidth);

// The zoom list: "Page width", "Whole page" and the percentages; a percentage between the listed
// ones shows as an extra entry. It drops down below itself (never over the screen's top edge).
class ZoomBox : public QComboBox {
    Q_OBJECT
public:
    explicit ZoomBox(QWidget* parent = nullptr);

    // Shows the zoom without emitting zoomChosen.
    void showZoom(const Zoom& zoom);

signals:
    // The user picked an entry. The percentage is meaningful in Percent mode only.
    void zoomChosen(Zoom zoom);

private:
    void entryChosen(int index);
};

} // namespace engine::ui
