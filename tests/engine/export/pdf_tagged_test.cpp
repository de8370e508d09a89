// Tagged PDFs for screen readers: the structure tree read back with poppler's pdfinfo
// (-struct-text gives the texts in the tree's reading order) and pikepdf, and the checker of the
// rules a program can check (pdf_rules.py --tagged).
#include "engine/core/dataset.h"
#include "engine/core/report.h"
#include "engine/export/formats/export_filters.h"
#include "tests/engine/export/export_fixture.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

using namespace engine;
using namespace engine_test;

using Outcome = ProgramOutcome;

// Texts of `wanted` appear in `text` in this order.
::testing::AssertionResult inOrder(const std::string& text,
                                   const std::vector<std::string>& wanted) {
    std::size_t at = 0;
    for (const std::string& part : wanted) {
        const std::size_t found = text.find(part, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "'" << part << "' missing or out of order in\n"
                                                 << text;
        at = found + part.size();
    }
    return ::testing::AssertionSuccess();
}

// Adds the objects of one printed band to `page` and records the band.
void addBand(PreparedPage& page, BandKind kind, std::vector<ReportObject> objects) {
    const std::size_t first = page.objects.size();
    for (ReportObject& object : objects)
        page.objects.push_back(std::move(object));
    page.bands.push_back({kind, first, page.objects.size()});
}

ReportObject text(const std::string& value, double x, double y, double width = 40) {
    return textObject(value, {x, y, width, 6});
}

// A general ledger over `pages` pages: page header and footer, column headers, an account's
// group header (on all pages but the second) and rows of entries, a rule under the headers, and
// the page's own free text.
PreparedReport ledger(int pages = 3) {
    PreparedReport report{"总账 General ledger", {}};
    int entry = 0;
    for (int p = 1; p <= pages; ++p) {
        PreparedPage page = blankPage();
        page.objects.push_back(text("Printed by Tavora 打印", 150, 285));
        addBand(page, BandKind::PageHeader,
                {text("总账 General ledger p." + std::to_string(p), 20, 10)});
        LineObject rule;
        addBand(page, BandKind::ColumnHeader,
                {text("金额 Amount", 120, 20), text("日期 Date", 20, 20),
                 text("摘要 Summary", 60, 20), object(rule, {20, 27, 170, 0}, "Rule")});
        if (p != 2)
            addBand(page, BandKind::GroupHeader,
                    {text("科目 Account 100" + std::to_string(p), 20, 30)});
        for (int r = 0; r < 3; ++r) {
            ++entry;
            const double y = 40 + r * 8;
            addBand(page, BandKind::MasterData,
                    {text("2024-03-0" + std::to_string(entry % 9 + 1), 20, y),
                     text("Entry " + std::to_string(entry) + " 付款", 60, y),
                     text(std::to_string(entry * 100) + ".00", 120, y)});
        }
        addBand(page, BandKind::PageFooter, {text("Page " + std::to_string(p) + " 页", 90, 280)});
        report.pages.push_back(std::move(page));
    }
    return report;
}

// A page of free objects given out of reading order, with a barcode and pictures.
PreparedReport voucher() {
    PreparedPage page = blankPage();
    page.objects.push_back(text("Amount 金额 1,234.50", 20, 40));
    page.objects.push_back(text("付款凭证 Payment voucher", 20, 10, 120));
    page.objects.push_back(text("Payee 收款人", 20, 25));
    page.objects.push_back(text("No. FK-100001", 120, 25));
    BarcodeObject barcode;
    barcode.value = "FK-100001";
    page.objects.push_back(object(barcode, {20, 60, 60, 16}, "Barcode1"));
    PictureObject logo;
    logo.picture = PictureData(pngBytes(8, 8, QColor(0, 0, 200)));
    page.objects.push_back(object(logo, {150, 5, 20, 20}, "Logo"));
    PictureObject stamp = logo;
    stamp.altText = "已付讫 Paid stamp";
    page.objects.push_back(object(stamp, {150, 60, 20, 20}, "Stamp"));
    return PreparedReport{"Voucher", {page}};
}

// The general ledger sample over `count` entries of two accounts: bands on many pages.
PreparedReport ledgerSample(int count) {
    MemoryDataSet rows("DSREPORT", {"entry_date", "account", "account_name", "voucher_no",
                                    "summary", "debit", "credit"});
    for (int i = 1; i <= count; ++i) {
        const bool cash = i <= count / 2;
        rows.addRow({makeDateTime(2024, 1, static_cast<unsigned>(i % 28 + 1)),
                     cash ? "1001" : "1002", cash ? "Cash" : "Bank", "JZ-" + std::to_string(i),
                     "Entry " + std::to_string(i), i % 3 == 0 ? Value() : Value(10.0 * i),
                     i % 3 == 0 ? Value(2.5 * i) : Value()});
    }
    Report report;
    report.loadFromFile(GENERAL_LEDGER_SAMPLE);
    report.setMainDataSet(&rows);
    EXPECT_EQ(report.prepare(), PrepareResult::Done) << report.lastError();
    return report.preparedReport();
}

// pdfinfo's "Tagged:" line.
std::string taggedLine(const std::string& path) {
    const std::string info = runProgram("pdfinfo", {path});
    const std::size_t at = info.find("Tagged:");
    return at == std::string::npos ? std::string() : info.substr(at, info.find('\n', at) - at);
}

class PdfTaggedTest : public ::testing::Test {
protected:
    void SetUp() override { ensureGuiApplication(); }

    std::string exportPdf(const PreparedReport& report, PdfOptions options,
                          const std::string& name) {
        PdfExport filter;
        filter.options = std::move(options);
        const std::string path = dir.file(name);
        filter.exportReport(report, path);
        return path;
    }
    static PdfOptions tagged() {
        PdfOptions options;
        options.tagged = true;
        return options;
    }
    // The structure elements' types with their alternative texts, and the catalog's /Lang.
    static std::string structureOf(const std::string& path) {
        return runProgram("/usr/bin/python3",
                          {"-c",
                           "import pikepdf,sys\n"
                           "pdf=pikepdf.open(sys.argv[1])\n"
                           "print('Lang', pdf.Root.Lang)\n"
                           "def walk(e):\n"
                           "  if '/S' in e: print(e.S, e.get('/Alt',''))\n"
                           "  k=e.get('/K')\n"
                           "  for c in (k if isinstance(k,pikepdf.Array) else [k]):\n"
                           "    if isinstance(c,pikepdf.Dictionary): walk(c)\n"
                           "walk(pdf.Root.StructTreeRoot)\n",
                           path});
    }

    TempDir dir;
};

TEST_F(PdfTaggedTest, ALedgerReadsAsTablesWithHeadersInReadingOrderOnEveryPage) {
    const std::string path = exportPdf(ledger(), tagged(), "ledger.pdf");
    EXPECT_NE(taggedLine(path).find("yes"), std::string::npos);
    const Outcome rules = runForOutcome("/usr/bin/python3", {PDF_RULES_CHECKER, "--tagged", path});
    EXPECT_EQ(rules.exitCode, 0) << rules.output;
    const Outcome qpdf = runForOutcome("qpdf", {"--check", path});
    EXPECT_EQ(qpdf.exitCode, 0) << qpdf.output;

    const std::string tree = runProgram("pdfinfo", {"-struct-text", path});
    // Headers left to right, the group's heading, then each row's cells left to right; the
    // page's own text first.
    EXPECT_TRUE(inOrder(tree, {"Printed by Tavora 打印", "Table", "TH", "日期 Date", "摘要 Summary",
                               "金额 Amount", "H2", "科目 Account 1001", "Table", "TR", "TD",
                               "Entry 1 付款", "100.00", "Entry 2 付款", "Entry 3 付款"}));
    EXPECT_TRUE(inOrder(tree, {"Entry 3 付款", "日期 Date", "Entry 4 付款", "Entry 6 付款",
                               "科目 Account 1003", "Entry 7 付款", "Entry 9 付款", "900.00"}));
    // Page headers and footers are artifacts: in the pages, not in the tree.
    for (const char* artifact : {"General ledger p.", "Page 1 页"})
        EXPECT_EQ(tree.find(artifact), std::string::npos) << artifact;
    EXPECT_NE(runProgram("pdftotext", {path, "-"}).find("Page 3 页"), std::string::npos);
}

TEST_F(PdfTaggedTest, FreeTextsAreParagraphsInReadingOrderAndFiguresHaveAlternativeText) {
    const std::string path = exportPdf(voucher(), tagged(), "voucher.pdf");
    const std::string tree = runProgram("pdfinfo", {"-struct-text", path});
    EXPECT_TRUE(inOrder(tree, {"付款凭证 Payment voucher", "Payee 收款人", "No. FK-100001",
                               "Amount 金额 1,234.50"}));
    const std::string structure = structureOf(path);
    for (const char* wanted :
         {"Lang zh-CN", "/Figure Logo", "/Figure FK-100001", "/Figure 已付讫 Paid stamp", "/P "})
        EXPECT_NE(structure.find(wanted), std::string::npos) << wanted << " in\n" << structure;
    const Outcome rules = runForOutcome("/usr/bin/python3", {PDF_RULES_CHECKER, "--tagged", path});
    EXPECT_EQ(rules.exitCode, 0) << rules.output;

    PdfOptions english = tagged();
    english.language = "en-GB";
    EXPECT_NE(structureOf(exportPdf(voucher(), english, "english.pdf")).find("Lang en-GB"),
              std::string::npos);
}

TEST_F(PdfTaggedTest, AnArchiveIsTaggedAndKeepsBothSetsOfRules) {
    PdfOptions archive;
    archive.archive = true;
    const std::string path = exportPdf(ledger(), archive, "archive.pdf");
    const Outcome rules =
        runForOutcome("/usr/bin/python3", {PDF_RULES_CHECKER, "--archive", "--tagged", path});
    EXPECT_EQ(rules.exitCode, 0) << rules.output;
    EXPECT_NE(taggedLine(path).find("yes"), std::string::npos);
    // Tagged output stays deterministic.
    EXPECT_EQ(readFile(path), readFile(exportPdf(ledger(), archive, "again.pdf")));
}

// Over more pages than one leaf of the parent tree holds, the tree still reads in order from
// page to page, and the parent tree still matches every page's marked content.
TEST_F(PdfTaggedTest, ALongLedgerReadsInOrderAcrossTheLeavesOfTheParentTree) {
    const std::string path = exportPdf(ledger(20), tagged(), "long.pdf");
    const Outcome rules = runForOutcome("/usr/bin/python3", {PDF_RULES_CHECKER, "--tagged", path});
    EXPECT_EQ(rules.exitCode, 0) << rules.output;
    std::vector<std::string> entries;
    for (int entry = 1; entry <= 60; ++entry)
        entries.push_back("Entry " + std::to_string(entry) + " 付款");
    EXPECT_TRUE(inOrder(runProgram("pdfinfo", {"-struct-text", path}), entries));
}

// The ledger sample as an archive (tagged as well) over many pages: both sets of rules, a clean
// file, and the same bytes again. (pdfinfo -struct-text takes minutes over its hundreds of
// cells a page, so the reading order is held on the hand-built ledger above.)
TEST_F(PdfTaggedTest, TheLedgerSampleOverManyPagesKeepsBothSetsOfRules) {
    const PreparedReport report = ledgerSample(600);
    ASSERT_GE(report.pages.size(), 9u);
    PdfOptions archive;
    archive.archive = true;
    const std::string path = exportPdf(report, archive, "ledger.pdf");
    const Outcome rules =
        runForOutcome("/usr/bin/python3", {PDF_RULES_CHECKER, "--archive", "--tagged", path});
    EXPECT_EQ(rules.exitCode, 0) << rules.output;
    const Outcome qpdf = runForOutcome("qpdf", {"--check", path});
    EXPECT_EQ(qpdf.exitCode, 0) << qpdf.output;
    EXPECT_EQ(readFile(path), readFile(exportPdf(report, archive, "again.pdf")));
}

// The checker is only worth its pass when it notices an untagged file.
TEST_F(PdfTaggedTest, TheCheckerNamesWhatAnUntaggedFileLacks) {
    const std::string path = exportPdf(ledger(), {}, "plain.pdf");
    const Outcome rules = runForOutcome("/usr/bin/python3", {PDF_RULES_CHECKER, "--tagged", path});
    EXPECT_EQ(rules.exitCode, 1);
    for (const char* wanted : {"/MarkInfo", "no /Lang", "no structure tree"})
        EXPECT_NE(rules.output.find(wanted), std::string::npos) << wanted << " in\n"
                                                                << rules.output;
    EXPECT_NE(taggedLine(path).find("no"), std::string::npos);
}

} // namespace
