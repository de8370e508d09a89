// Draws prepared objects as PDF content: texts as glyph runs of embedded fonts (placed as the
// renderer places them: same fonts, padding, line breaks, alignment and clipping), lines,
// frames, fills, shapes, barcodes and the placeholders of objects that cannot be drawn as
// vector paths, pictures as image XObjects. Rich text,
// charts and cross-tabs, whose layout only Qt's painters know, are drawn by the renderer into
// an image with their texts invisible on top, so they stay searchable.
//
// Content is in millimetres with y growing downwards; the page's content stream sets up that
// space before drawing.
#pragma once

#include "engine/core/prepared.h"

#include <QImage>
#include <map>
#include <string>
#include <vector>

namespace engine::export_detail {

class PdfFile;
class PdfFonts;

class PdfPainter {
public:
    // `opaque`: pictures with alpha are flattened onto white (PDF/A allows no soft masks).
    PdfPainter(PdfFile& file, PdfFonts& fonts, bool opaque = false);

    // Appends the content of one object to `out`. With a marked-content opening `tag` (tagged
    // output), what the object shows goes inside it and a text's frame and fill are marked as
    // artifacts.
    void drawObject(const ReportObject& object, std::string& out, const std::string& tag = {});
    // The entries of the resources' /XObject dictionary for the images written so far.
    const std::string& imageEntries() const { return imageEntries_; }

private:
    void drawText(const std::string& text, const TextStyle& style, const Rect& box, double padding,
                  std::string& out, bool invisible = false);
    void drawFrame(const Rect& box, const Frame& frame, std::string& out);
    void drawBarcode(const ReportObject& object, const BarcodeObject& barcode, std::string& out);
    void drawPicture(const Rect& box, const PictureObject& picture, std::string& out);
    void drawRendered(const ReportObject& object, std::string& out);
    // What an object that cannot be drawn shows, as vectors and text (no picture per page).
    void drawPlaceholder(const Rect& box, const std::string& message, std::string& out);
    // Writes an image XObject; returns its resource name.
    std::string writeImage(const QImage& image, const std::string* jpegBytes);

    PdfFile& file_;
    PdfFonts& fonts_;
    bool opaque_ = false;
    std::string imageEntries_;
    int imageCount_ = 0;
    // Pictures by their shared bytes: a logo on every page is written once. The PictureData copy
    // keeps the bytes (and so the key) alive.
    std::map<const void*, std::pair<PictureData, std::pair<QImage, std::string>>> pictures_;
    // Objects drawn by the renderer, by their content: a chart or cross-tab that every copy of
    // a report carries is written once.
    std::vector<std::pair<ReportObject, std::string>> rendered_;
};

} // namespace engine::export_detail
