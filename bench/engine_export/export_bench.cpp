// Export throughput against bare writers of the same texts.
#include "engine/export/formats/export_filters.h"

#include <QFont>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

namespace {

// Times the PDF, HTML and CSV exports of one large in-memory report, each next to a small writer
// that puts out the same texts. The exports and the peers go through `timed`, which notes wall and
// processor time under a name in two global maps. main reads the pairs "pdf" and "pdf peer", and
// so on, from those maps for its closing table, then deletes the output files. A separate
// benchmark exports pages with a barcode and reports the file size as well.
constexpr int kPages = 10000;
constexpr int kTextsPerPage = 20;

// One page per data row; 20 texts in two columns of label and value.
const engine::PreparedReport& report() {
    static const engine::PreparedReport built = [] {
        engine::PreparedReport result;
        result.reportName = "Benchmark";
        result.pages.reserve(kPages);
        for (int p = 0; p < kPages; ++p) {
            engine::PreparedPage page;
            // Even numbers are labels on the left, odd ones values on the right. For t=3 on page 7
            // the text is "Row 7 value 3" at x=70, and y is 10 + 1 * 8 = 18, since t / 2 rounds
            // down and puts a label and its value on one line.
            for (int t = 0; t < kTextsPerPage; ++t) {
                engine::ReportObject object;
                object.name = "Memo" + std::to_string(t);
                object.rect = {t % 2 == 0 ? 10.0 : 70.0, 10.0 + (t / 2) * 8.0, 55, 6};
                engine::TextObject text;
                text.text = t % 2 == 0 ? "Field " + std::to_string(t / 2)
                                       : "Row " + std::to_string(p) + " value " + std::to_string(t);
                object.content = text;
                page.objects.push_back(std::move(object));
            }
            result.pages.push_back(std::move(page));
        }
        return result;
    }();
    return built;
}

// The same name gives the same path, so main can delete the files by name at the end.
std::string outputPath(const char* name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

// Wall and processor seconds of each run; the machine may be shared, so both are printed.
std::map<std::string, double> wallSeconds;
// Filled by timed and read by main after the run, so the keys used on both sides must agree.
std::map<std::string, double> cpuSeconds;

// Takes the body as a template parameter, so it is called directly. The maps are overwritten in
// each iteration and keep the last one; with the single iteration registered below that is the
// only one.
template <typename Body> void timed(benchmark::State& state, const std::string& name, Body body) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // std::clock counts the processor time of the whole process, threads included, so with
        // several threads at work it can exceed the wall time.
        const std::clock_t cpuStart = std::clock();
        body();
        cpuSeconds[name] = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        wallSeconds[name] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Assumes a body writes kPages pages; a benchmark with another page count must set this
    // counter again afterwards.
    state.counters["pages_per_second"] =
        benchmark::Counter(static_cast<double>(kPages), benchmark::Counter::kIsRate);
}

void BM_PdfExport(benchmark::State& state) {
    timed(state, "pdf",
          [] { engine::PdfExport().exportReport(report(), outputPath("bench.pdf")); });
}

void BM_PdfPeer(benchmark::State& state) {
    timed(state, "pdf peer", [] {
        // Declared before the painter and so destroyed after it: painting ends first, then the
        // file is finished. Both happen inside the body and are timed.
        QPdfWriter writer(QString::fromStdString(outputPath("bench_peer.pdf")));
        writer.setResolution(1200);
        // Zero margins put the origin at the corner of the sheet, so the positions can be used as
        // they are. The layout is set before the painter starts on the first page.
        writer.setPageLayout(
            QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        QPainter painter(&writer);
        QFont font("Sans");
        font.setPointSizeF(10);
        painter.setFont(font);
        // Positions are in millimetres and an inch is 25.4 mm, which makes about 47.24 dots per mm
        // at 1,200 dots per inch.
        const double perMm = 1200 / 25.4;
        for (std::size_t p = 0; p < report().pages.size(); ++p) {
            // The writer starts with a page open; asking for one before the first would leave an
            // empty sheet.
            if (p > 0)
                writer.newPage();
            for (const auto& object : report().pages[p].objects) {
                // std::get throws for an object that is not a text; the shared report holds
                // nothing else.
                const auto& text = std::get<engine::TextObject>(object.content).text;
                painter.drawText(QRectF(object.rect.x * perMm, object.rect.y * perMm,
                                        object.rect.width * perMm, object.rect.height * perMm),
                                 Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                                 QString::fromStdString(text));
            }
        }
    });
}

void BM_HtmlExport(benchmark::State& state) {
    timed(state, "html",
          [] { engine::Html2Export().exportReport(report(), outputPath("bench.html")); });
}

void BM_HtmlPeer(benchmark::State& state) {
    timed(state, "html peer", [] {
        std::FILE* file = std::fopen(outputPath("bench_peer.html").c_str(), "w");
        std::fputs("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"/></head><body>\n", file);
        // CSS counts 96 pixels to the inch, so x=70 mm becomes 264.567px.
        const double perMm = 96 / 25.4;
        for (std::size_t p = 0; p < report().pages.size(); ++p) {
            std::fprintf(file, "<div class=\"page\" id=\"page%zu\">\n", p + 1);
            // The texts go out without escaping, which works because the report's own texts hold
            // only letters, digits and spaces.
            for (const auto& object : report().pages[p].objects)
                std::fprintf(file,
                             "<div style=\"position:absolute;left:%.3fpx;top:%.3fpx;width:%.3fpx;"
                             "height:%.3fpx\">%s</div>\n",
                             object.rect.x * perMm, object.rect.y * perMm,
                             object.rect.width * perMm, object.rect.height * perMm,
                             std::get<engine::TextObject>(object.content).text.c_str());
            std::fputs("</div>\n", file);
        }
        std::fputs("</body></html>\n", file);
        std::fclose(file);
    });
}

void BM_CsvExport(benchmark::State& state) {
    timed(state, "csv",
          [] { engine::CsvExport().exportReport(report(), outputPath("bench.csv")); });
}

void BM_CsvPeer(benchmark::State& state) {
    timed(state, "csv peer", [] {
        std::FILE* file = std::fopen(outputPath("bench_peer.csv").c_str(), "w");
        // The first line is "Field 0;Row 0 value 1". No quoting is done, as no text holds a
        // semicolon, a quote or a line break. The condition t + 1 < size keeps the pair inside the
        // list.
        for (const auto& page : report().pages) {
            // The texts come in rows of two: label and value.
            for (std::size_t t = 0; t + 1 < page.objects.size(); t += 2)
                std::fprintf(
                    file, "%s;%s\r\n",
                    std::get<engine::TextObject>(page.objects[t].content).text.c_str(),
                    std::get<engine::TextObject>(page.objects[t + 1].content).text.c_str());
        }
        std::fclose(file);
    });
}

// A voucher run: one Code 128 barcode per page, its value encodable (ASCII) or not (Chinese),
// which draws the placeholder. Both should cost about the same in time and size.
constexpr int kVoucherPages = 3000;

// The two variants differ only in the prefix: the numbers run from 100000 to 102999 in both, so
// page count and number of digits are the same.
engine::PreparedReport voucherReport(bool encodable) {
    engine::PreparedReport result;
    result.reportName = "Vouchers";
    for (int p = 0; p < kVoucherPages; ++p) {
        engine::PreparedPage page;
        engine::ReportObject object;
        object.name = "Voucher";
        object.rect = {20, 20, 60, 18};
        engine::BarcodeObject barcode;
        barcode.value = (encodable ? "FK-" : "凭证-") + std::to_string(100000 + p);
        object.content = barcode;
        page.objects.push_back(std::move(object));
        result.pages.push_back(std::move(page));
    }
    return result;
}

void BM_PdfVoucherBarcodes(benchmark::State& state) {
    const bool encodable = state.range(0) != 0;
    // Built before timed is called, so only the export is measured.
    const engine::PreparedReport vouchers = voucherReport(encodable);
    const std::string path = outputPath("bench_vouchers.pdf");
    timed(state, encodable ? "vouchers encodable" : "vouchers unencodable",
          [&] { engine::PdfExport().exportReport(vouchers, path); });
    // Replaces the figure set by timed, which counts 10,000 pages and not the 3,000 of this
    // report.
    state.counters["pages_per_second"] =
        benchmark::Counter(static_cast<double>(kVoucherPages), benchmark::Counter::kIsRate);
    state.SetLabel(encodable ? "encodable" : "unencodable");
    // Read after the export has finished and before the file is removed, in units of a million
    // bytes.
    state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    std::filesystem::remove(path);
}

// Arg(1) is the encodable run, Arg(0) the other. A single iteration is enough to fill the maps, as
// one run already covers thousands of pages.
BENCHMARK(BM_PdfVoucherBarcodes)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfExport)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfPeer)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlExport)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlPeer)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvExport)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvPeer)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Lets the program run without a display, while a platform set by the user is kept. It must
    // come before QGuiApplication, which reads the variable when it is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Takes the Qt options out of the argument list before the benchmark library sees it. It has
    // to exist while fonts are used.
    QGuiApplication app(argc, argv);
    report(); // built before the clocks run
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%d pages of %d texts; time of ours / time of the peer (lower is better)\n",
                kPages, kTextsPerPage);
    std::printf("%-6s %12s %14s %12s %14s %12s\n", "format", "pages/s", "peer pages/s",
                "wall ratio", "pages/s (cpu)", "cpu ratio");
    // The names are the keys given to timed; the peer's is the same with " peer" added.
    for (const char* format : {"pdf", "html", "csv"}) {
        const std::string peer = std::string(format) + " peer";
        // Looking up a benchmark that did not run gives 0, so a format whose export or peer was
        // filtered out gets no line.
        if (wallSeconds[format] > 0 && wallSeconds[peer] > 0 && cpuSeconds[peer] > 0)
            std::printf("%-6s %12.0f %14.0f %11.2fx %14.0f %11.2fx\n", format,
                        kPages / wallSeconds[format], kPages / wallSeconds[peer],
                        wallSeconds[format] / wallSeconds[peer], kPages / cpuSeconds[format],
                        cpuSeconds[format] / cpuSeconds[peer]);
    }
    for (const char* name : {"bench.pdf", "bench_peer.pdf", "bench.html", "bench_peer.html",
                             "bench.csv", "bench_peer.csv"})
        std::filesystem::remove(outputPath(name));
    return 0;
}
