// The PDF export filter: pages go one at a time to our own PDF writer (engine_pdf).
#include "engine/export/formats/export_filters.h"
#include "engine/export/pdf/pdf_document.h"
#include "engine/render/page_renderer.h"

#include <memory>

namespace engine {

using namespace export_detail;

namespace {

class PdfPageWriter : public PageWriter {
public:
    PdfPageWriter(const std::string& reportName, const std::string& path, const PdfOptions& options)
        : document_(path, reportName, options) {}
    void addPage(const PreparedPage& page) override { document_.addPage(page); }
    void finish() override { document_.finish(); }

private:
    PdfDocument document_;
};

} // namespace

std::unique_ptr<PageWriter> PdfExport::startPages(const std::string& reportName,
                                                  const std::string& path) {
    requireGuiApplication("exporting PDF"); // fonts come from Qt's font database
    return std::make_unique<PdfPageWriter>(reportName, path, options);
}

void PdfExport::exportReport(const PreparedReport& report, const std::string& path) {
    exportByPages(*this, report, path);
}

} // namespace engine
