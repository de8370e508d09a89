// PDFs for archives: PDF/A-2b files read back with qpdf, poppler and a checker of the rules a
// program can check (pdf_rules.py over pikepdf); the plain file stays as it was.
#include "engine/export/formats/export_filters.h"
#include "tests/engine/export/export_fixture.h"

#include <QBuffer>
#include <QPainter>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

using namespace engine;
using namespace engine_test;

using Outcome = ProgramOutcome;

// Builds a one-page report, exports it through PdfExport into a temporary folder and hands the
// file's path to outside programs. They judge the file by exit code and output, while some tests
// search its raw bytes or a rendered page. The rules checker's exit code is 0 for a file that
// passes and 1 for one that lacks something. The picture with alpha is what gives the soft mask
// and flattening tests their subject.
Outcome checkRules(const std::string& path, const std::string& rules) {
    return runForOutcome("/usr/bin/python3", {PDF_RULES_CHECKER, rules, path});
}

// A PNG of a red square at half opacity on a transparent ground.
std::vector<std::uint8_t> translucentPng() {
    QImage image(16, 16, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so the ground has to be cleared before the painter
    // blends onto it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(0, 0, 16, 16, QColor(255, 0, 0, 128));
    // The painter must let go of the image before it is encoded below.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

// A voucher-like page: Chinese and English texts, a rule, a barcode and a translucent picture.
PreparedReport voucher(const std::string& title = "付款凭证 Payment voucher") {
    // The title goes only into the report, never onto the page, so two vouchers with different
    // titles have identical page content.
    PreparedPage page = blankPage();
    TextObject heading;
    heading.text = "付款凭证 Payment voucher";
    heading.style.font.family = "WenQuanYi Micro Hei";
    heading.style.font.size = 16;
    page.objects.push_back(object(heading, {20, 10, 150, 10}, "Title"));
    page.objects.push_back(
        textObject("收款单位 Payee: 上海某某公司 & Co. <Ltd>", {20, 25, 150, 8}));
    LineObject rule;
    page.objects.push_back(object(rule, {20, 35, 170, 0}, "Rule"));
    BarcodeObject barcode;
    barcode.value = "FK-100001";
    page.objects.push_back(object(barcode, {20, 40, 60, 16}, "Barcode"));
    PictureObject picture;
    picture.picture = PictureData(translucentPng());
    // This box fixes the point sampled by the flattening test: its middle is 100 + 15 = 115 mm
    // across and 40 + 15 = 55 mm down.
    page.objects.push_back(object(picture, {100, 40, 30, 30}, "Stamp"));
    return PreparedReport{title, {page}};
}

class PdfArchiveTest : public ::testing::Test {
protected:
    void SetUp() override { ensureGuiApplication(); }

    std::string exportPdf(const PreparedReport& report, const PdfOptions& options,
                          const std::string& name) {
        PdfExport filter;
        filter.options = options;
        const std::string path = dir.file(name);
        filter.exportReport(report, path);
        return path;
    }

    static PdfOptions archive() {
        PdfOptions options;
        options.archive = true;
        return options;
    }

    // GoogleTest builds a new fixture object for each test, so every test gets its own folder and
    // file names may repeat between tests.
    TempDir dir;
};

TEST_F(PdfArchiveTest, KeepsTheCheckableRulesOfPdfA2b) {
    const std::string path = exportPdf(voucher(), archive(), "archive.pdf");
    const Outcome rules = checkRules(path, "--archive");
    EXPECT_EQ(rules.exitCode, 0) << rules.output;
    const Outcome qpdf = runForOutcome("qpdf", {"--check", path});
    EXPECT_EQ(qpdf.exitCode, 0) << qpdf.output;
    EXPECT_NE(qpdf.output.find("No syntax or stream encoding errors"), std::string::npos)
        << qpdf.output;

    const std::string meta = runProgram("pdfinfo", {"-meta", path});
    for (const char* wanted :
         {"<pdfaid:part>2</pdfaid:part>", "<pdfaid:conformance>B</pdfaid:conformance>",
          "付款凭证 Payment voucher", "<pdf:Producer>Dorvik</pdf:Producer>"})
        EXPECT_NE(meta.find(wanted), std::string::npos) << wanted << " in\n" << meta;
    // Without -meta, pdfinfo prints the document information fields, so the title is checked here
    // apart from its copy in the XMP packet.
    const std::string info = runProgram("pdfinfo", {path});
    EXPECT_NE(info.find("付款凭证 Payment voucher"), std::string::npos) << info;
    // Getting the text back shows that the glyphs map to Unicode and that & and < > come through
    // as typed.
    const std::string text = runProgram("pdftotext", {path, "-"});
    EXPECT_NE(text.find("上海某某公司 & Co. <Ltd>"), std::string::npos) << text;
}

// The checker is only worth its pass when it notices what a plain file lacks.
TEST_F(PdfArchiveTest, TheCheckerNamesWhatAPlainFileLacks) {
    const std::string path = exportPdf(voucher(), {}, "plain.pdf");
    const Outcome rules = checkRules(path, "--archive");
    EXPECT_EQ(rules.exitCode, 1);
    for (const char* wanted : {"no XMP metadata", "output intent", "no document /ID", "soft mask"})
        EXPECT_NE(rules.output.find(wanted), std::string::npos) << wanted << " in\n"
                                                                << rules.output;
}

// XMP is XML, where & and < must be escaped, while the document information title is a PDF string
// with other rules.
TEST_F(PdfArchiveTest, TitlesThatNeedEscapingStayConsistentAndWellFormed) {
    const std::string path =
        exportPdf(voucher("Q1 <draft> & \"final\" 第一季度"), archive(), "escaped.pdf");
    const Outcome rules = checkRules(path, "--archive");
    EXPECT_EQ(rules.exitCode, 0) << rules.output;
}

TEST_F(PdfArchiveTest, ATranslucentPictureIsFlattenedOntoWhite) {
    const std::string path = exportPdf(voucher(), archive(), "flat.pdf");
    // An image's dictionary belongs to a stream object, which PDF keeps out of compressed object
    // streams, so its /SMask key would show in the raw bytes.
    EXPECT_EQ(readFile(path).find("/SMask"), std::string::npos);
    // At 72 dpi one pixel is one point, so 115 mm becomes pixel 325 and 55 mm pixel 155. With
    // -singlefile the output is flat.png, with no page number.
    runProgram("pdftoppm", {"-r", "72", "-png", "-singlefile", path, dir.file("flat")});
    const QImage page(QString::fromStdString(dir.file("flat.png")));
    ASSERT_FALSE(page.isNull());
    // 100 + 15 mm from the left, 40 + 15 mm from the top: the middle of the picture.
    const QColor middle =
        page.pixelColor(static_cast<int>(115 / 25.4 * 72), static_cast<int>(55 / 25.4 * 72));
    // Alpha 128 of 255 over white leaves green and blue at 255 * 127 / 255 = 127 and red at 255;
    // the tolerance of 12 allows for rounding and resampling.
    EXPECT_TRUE(isNear(middle, QColor(255, 127, 127), 12))
        << middle.red() << "," << middle.green() << "," << middle.blue();
}

TEST_F(PdfArchiveTest, TheSameReportGivesTheSameBytesAndAnotherReportAnotherId) {
    const std::string first = readFile(exportPdf(voucher(), archive(), "first.pdf"));
    const std::string second = readFile(exportPdf(voucher(), archive(), "second.pdf"));
    // The two exports differ in path, so equal bytes also show that neither the file name nor the
    // time of writing gets into the file.
    EXPECT_EQ(first, second);
    const std::string other = readFile(exportPdf(voucher("Other"), archive(), "other.pdf"));
    // Takes everything from the last /ID[ to the end of the file. If there is none, substr throws
    // std::out_of_range and the test fails.
    const auto id = [](const std::string& pdf) { return pdf.substr(pdf.rfind("/ID[")); };
    EXPECT_NE(id(first), id(other));
    // Without the option the file is the plain one: no metadata, no /ID.
    const std::string plain = readFile(exportPdf(voucher(), {}, "plain.pdf"));
    EXPECT_EQ(plain.find("/ID["), std::string::npos);
    EXPECT_EQ(plain.find("/Metadata"), std::string::npos);
}

} // namespace
