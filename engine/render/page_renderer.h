// Drawing prepared pages with QPainter onto any paint device: a widget, a printer, a QImage or
// a QPdfWriter. Report units are millimetres (positions) and points (fonts, line widths); the
// RenderScale turns them into the device's pixels.
//
// Painting text needs a QGuiApplication (Qt's font database); the helpers that create images
// throw engine::Error (kind Host) when there is none instead of letting Qt abort.
#pragma once

#include "engine/core/prepared.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <memory>

class QPaintDevice;
class QPainter;

namespace engine {

// The page as it lies in mm (landscape swaps the paper's sides).
QSizeF pageSizeMm(const PageSetup& setup);

// Millimetres and points to device pixels.
struct RenderScale {
    double pixelsPerMmX = 96 / 25.4;
    double pixelsPerMmY = 96 / 25.4;
    // Factor from a report font's point size to the QFont point size on the target device
    // (Qt converts points with the device's own DPI, which may differ from pixelsPerMm).
    double fontPointScale = 1;

    // The device's resolution times `zoom` (1 = real size).
    static RenderScale forDevice(const QPaintDevice& device, double zoom = 1.0);
    // `dpi` pixels per inch on a device whose font resolution is `deviceDpi`.
    static RenderScale forDpi(double dpi, double deviceDpi);

    QRectF toDevice(const Rect& rect) const;
    QSizeF toDevice(QSizeF sizeMm) const;
    // A length in points (line widths) as device pixels.
    double pointsToPixels(double points) const;
};

// Keeps decoded pictures and built fonts between the pages of one document, so that a picture
// repeated on every page is decoded once (and embedded once into a PDF). Optional everywhere.
class RenderCache {
public:
    RenderCache();
    ~RenderCache();
    RenderCache(const RenderCache&) = delete;
    RenderCache& operator=(const RenderCache&) = delete;

    struct Data;
    Data& data() { return *data_; }

private:
    std::unique_ptr<Data> data_;
};

// Draws the page with its top-left corner at the painter's origin. `paintPaper` fills the
// paper white first (off for printers, whose paper is white anyway).
void drawPage(QPainter& painter, const PreparedPage& page, const RenderScale& scale,
              bool paintPaper = true, RenderCache* cache = nullptr);
// The same at the resolution of the painter's device times `zoom`.
void drawPage(QPainter& painter, const PreparedPage& page, double zoom = 1.0);

// Draws one object at its place on the page.
void drawObject(QPainter& painter, const ReportObject& object, const RenderScale& scale,
                RenderCache* cache = nullptr);

// Whether the text of a text or rounded-rectangle object needs more room than its box leaves
// (drawing cuts it at the box's edges), measured with the fonts of `device` (nullptr: the
// screen). False for other kinds and empty texts.
bool textOverflows(const ReportObject& object, const RenderScale& scale,
                   const QPaintDevice* device = nullptr);

// The page on white paper at `dpi` (the image records that resolution).
QImage renderPageToImage(const PreparedPage& page, double dpi, RenderCache* cache = nullptr);
// One object on a transparent image of its box size plus `marginMm` on every side, at `dpi`
// (a margin keeps lines on the box's edges whole). Used by exports that embed pictures.
QImage renderObjectToImage(const ReportObject& object, double dpi, double marginMm = 0);

// Where a picture goes inside `box` (device units of `scale`) for its scaling; "center" keeps
// the picture's own size from its resolution (96 dpi when it records none).
QRectF pictureTarget(const QRectF& box, const QImage& image, PictureScaling scaling,
                     const RenderScale& scale);

// Throws engine::Error (Host) naming `what` when no QGuiApplication exists.
void requireGuiApplication(const char* what);

} // namespace engine
