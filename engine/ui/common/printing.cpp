/*
 * Sends the pages of a prepared report to a QPrinter, with the range and number of copies read
 * from the printer itself. Each page brings its own paper and orientation, so the layout is set
 * anew before each page starts. The document name comes from the set-up function, which therefore
 * has to run before printing if the job is to carry it.
 */
#include "engine/core/error.h"
#include "engine/render/page_renderer.h"
#include "engine/ui/common/printing_internal.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <algorithm>

namespace engine::ui {

namespace {

// The size is passed upright and the orientation turns it. Margins are zero because drawPage
// expects the painter's origin at the paper's corner.
QPageLayout layoutOf(const PageSetup& setup) {
    const QPageSize size(QSizeF(setup.paperWidth, setup.paperHeight), QPageSize::Millimeter,
                         QString(), QPageSize::FuzzyMatch);
    return QPageLayout(size,
                       setup.orientation == Orientation::Landscape ? QPageLayout::Landscape
                                                                   : QPageLayout::Portrait,
                       QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

std::vector<std::size_t> pagesToPrint(const PreparedReport& report, const QPrinter& printer,
                                      int currentPage) {
    const int count = static_cast<int>(report.pages.size());
    int first = 0;
    int last = count - 1;
    // Printer pages count from 1: 3 to 5 gives indices 2 to 4. An end before the start prints just
    // the start page, and a start of 0 means no range was set, so all pages are taken.
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        first = printer.fromPage() - 1;
        last = std::min(last, std::max(printer.toPage(), printer.fromPage()) - 1);
    } else if (printer.printRange() == QPrinter::CurrentPage) {
        // The inner max keeps the clamp valid for an empty report; the loop's check against count
        // then yields no page.
        first = last = std::clamp(currentPage, 0, std::max(0, count - 1));
    }
    std::vector<std::size_t> pages;
    for (int page = first; page <= last && page < count; ++page)
        pages.push_back(static_cast<std::size_t>(page));
    return pages;
}

} // namespace

void setUpPrinter(QPrinter& printer, const PreparedReport& report) {
    printer.setFullPage(true);
    printer.setDocName(QString::fromStdString(report.reportName));
    if (!report.pages.empty())
        printer.setPageLayout(layoutOf(report.pages.front().setup));
}

void printPages(const PreparedReport& report, QPrinter& printer, int currentPage) {
    const std::vector<std::size_t> pages = pagesToPrint(report, printer, currentPage);
    if (pages.empty())
        return;
    printer.setFullPage(true);
    // Painting begins on the first page at once, so its layout must be in place before begin.
    printer.setPageLayout(layoutOf(report.pages[pages.front()].setup));
    // Printers that cannot make copies themselves (PDF among them) get the pages repeated.
    const int copies = printer.supportsMultipleCopies() ? 1 : std::max(1, printer.copyCount());
    QPainter painter;
    if (!painter.begin(&printer))
        throw Error(ErrorKind::Io, "The printer cannot be started");
    RenderCache cache; // pictures repeated on every page are decoded (and embedded) once
    // Stays false across copies, so the second copy also starts on a new page. Copies come out
    // collated: 1 2 3, 1 2 3.
    bool first = true;
    for (int copy = 0; copy < copies; ++copy) {
        for (std::size_t index : pages) {
            const PreparedPage& page = report.pages[index];
            if (!first) {
                // The layout has to precede newPage, since it applies to the page started next.
                printer.setPageLayout(layoutOf(page.setup));
                printer.newPage();
            }
            first = false;
            drawPage(painter, page, RenderScale::forDevice(printer), false, &cache);
        }
    }
    painter.end();
}

} // namespace engine::ui
