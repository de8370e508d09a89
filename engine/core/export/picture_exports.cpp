// The writers that draw pages through the renderer: one picture file per page (BMP, JPEG,
// TIFF) and PDF.
#include "engine/core/error.h"
#include "engine/core/export/export_filters.h"
#include "engine/core/export/staged_file.h"
#include "engine/core/render/page_renderer.h"

#include <QFile>
#include <QImageWriter>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>

namespace engine {

using namespace export_detail;

namespace {

// The report's pages; a report without pages still gives a document: one blank A4 page.
const std::vector<PreparedPage>& pagesToDraw(const PreparedReport& report) {
    static const std::vector<PreparedPage> blank{PreparedPage{}};
    return report.pages.empty() ? blank : report.pages;
}

QString qtPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

} // namespace

void PictureExport::exportReport(const PreparedReport& report, const std::string& path) {
    requireGuiApplication("exporting pictures");
    const double dpi = Dpi > 0 ? Dpi : 96;
    const std::vector<PreparedPage>& pages = pagesToDraw(report);
    StagedFiles files;
    RenderCache cache; // pictures and fonts repeated on every page are prepared once
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const QImage image = renderPageToImage(pages[p], dpi, &cache);
        StagedFile& file = files.add(numberedPath(path, p));
        file.closeForWriting();
        QImageWriter writer(qtPath(file.tempPath()), imageFormat());
        if (quality() >= 0)
            writer.setQuality(quality());
        if (!writer.write(image))
            throw Error(ErrorKind::Io, "cannot write " + file.target().string() + ": " +
                                           writer.errorString().toStdString());
    }
    files.commitAll();
}

namespace {

// The page's paper for QPdfWriter: the upright size and the orientation, no margins (objects
// are placed from the paper's corner).
QPageLayout pdfLayout(const PageSetup& setup) {
    const QSizeF size = pageSizeMm(setup);
    const QSizeF upright(std::min(size.width(), size.height()),
                         std::max(size.width(), size.height()));
    const QPageSize pageSize(upright, QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
    return QPageLayout(
        pageSize, size.width() > size.height() ? QPageLayout::Landscape : QPageLayout::Portrait,
        QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

} // namespace

void PdfExport::exportReport(const PreparedReport& report, const std::string& path) {
    requireGuiApplication("exporting PDF");
    const std::vector<PreparedPage>& pages = pagesToDraw(report);
    StagedFile file(path);
    file.closeForWriting();
    QFile output(qtPath(file.tempPath()));
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Error(ErrorKind::Io,
                    "cannot write " + path + ": " + output.errorString().toStdString());
    {
        QPdfWriter writer(&output);
        // 1200 dpi: device pixels are fine enough for text and lines; pictures are drawn into
        // their target rectangles, so they keep their own resolution.
        writer.setResolution(1200);
        writer.setTitle(QString::fromStdString(report.reportName));
        writer.setCreator(QStringLiteral("Dorvik report engine"));
        writer.setPageLayout(pdfLayout(pages.front().setup));
        QPainter painter;
        if (!painter.begin(&writer))
            throw Error(ErrorKind::Io, "cannot start the PDF " + path);
        const RenderScale scale = RenderScale::forDevice(writer);
        RenderCache cache;
        for (std::size_t p = 0; p < pages.size(); ++p) {
            if (p > 0) {
                writer.setPageLayout(pdfLayout(pages[p].setup));
                writer.newPage();
            }
            drawPage(painter, pages[p], scale, false, &cache);
        }
        painter.end();
    }
    output.close();
    if (output.error() != QFileDevice::NoError)
        throw Error(ErrorKind::Io,
                    "cannot write " + path + ": " + output.errorString().toStdString());
    file.commit();
}

} // namespace engine
