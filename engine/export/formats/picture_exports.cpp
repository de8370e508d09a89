// The writers of pages as pictures: one picture file per page (BMP, JPEG, TIFF) drawn by the
// renderer.
#include "engine/core/error.h"
#include "engine/export/formats/export_filters.h"
#include "engine/export/staged_file.h"
#include "engine/render/page_renderer.h"

#include <QImageWriter>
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

} // namespace engine
