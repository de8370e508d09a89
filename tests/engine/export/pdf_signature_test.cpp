// Signed PDFs: keys and certificates made by the openssl program, signatures checked by
// poppler's pdfsig; a key that cannot sign fails with its reason and leaves no file.
#include "engine/core/error.h"
#include "engine/export/formats/export_filters.h"
#include "tests/engine/export/export_fixture.h"

#include <QProcess>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using namespace engine;
using namespace engine_test;

// Runs openssl with `arguments` in `folder`; fails the test when it does not succeed.
void openssl(const TempDir& folder, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(folder.path().string()));
    process.start("openssl", arguments);
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// Key files of a signer named "Ledger Office" (RSA 2048, self-signed) in `keys`:
// signer.p12 (password "s3cret"), expired.p12 (a certificate that ended yesterday, same
// password), nocert.p12 (the key alone, same password).
void makeKeys(const TempDir& keys) {
    openssl(keys, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out",
                   "cert.pem", "-days", "30", "-subj", "/CN=Ledger Office/O=Tavora"});
    openssl(keys, {"req", "-new", "-key", "key.pem", "-subj", "/CN=Old Office/O=Tavora", "-out",
                   "old.csr"});
    openssl(keys, {"x509", "-req", "-in", "old.csr", "-signkey", "key.pem", "-days", "-1", "-out",
                   "old.pem"});
    openssl(keys, {"pkcs12", "-export", "-inkey", "key.pem", "-in", "cert.pem", "-out",
                   "signer.p12", "-passout", "pass:s3cret"});
    openssl(keys, {"pkcs12", "-export", "-inkey", "key.pem", "-in", "old.pem", "-out",
                   "expired.p12", "-passout", "pass:s3cret"});
    openssl(keys, {"pkcs12", "-export", "-inkey", "key.pem", "-nocerts", "-out", "nocert.p12",
                   "-passout", "pass:s3cret"});
}

using Outcome = ProgramOutcome;

Outcome pdfsig(const std::string& path) {
    return runForOutcome("pdfsig", {path});
}

PreparedReport voucher() {
    PreparedReport report{"付款凭证 Voucher", {}};
    for (int i = 1; i <= 2; ++i) {
        PreparedPage page = blankPage();
        page.objects.push_back(
            textObject("凭证号 No. FK-" + std::to_string(100000 + i), {20, 20, 120, 8}));
        report.pages.push_back(std::move(page));
    }
    return report;
}

class PdfSignatureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys_ = new TempDir;
        makeKeys(*keys_);
    }
    static void TearDownTestSuite() {
        delete keys_;
        keys_ = nullptr;
    }
    void SetUp() override { ensureGuiApplication(); }

    static PdfOptions signing(const std::string& key, const std::string& password = "s3cret") {
        PdfOptions options;
        options.signingKeyPath = keys_->file(key);
        options.signingPassword = password;
        return options;
    }

    // `report` tagged and signed, with the object named "Signature" put on page `page` (from 0)
    // in `box` (mm); returns the file's path.
    std::string exportWithSignatureObject(PreparedReport report, std::size_t page, Rect box,
                                          const std::string& name) {
        ReportObject mark = textObject("", box);
        mark.name = "Signature";
        report.pages[page].objects.push_back(std::move(mark));
        PdfExport filter;
        filter.options = signing("signer.p12");
        filter.options.tagged = true;
        const std::string path = dir.file(name);
        filter.exportReport(report, path);
        return path;
    }

    std::string exportPdf(const PdfOptions& options, const std::string& name) {
        PdfExport filter;
        filter.options = options;
        const std::string path = dir.file(name);
        filter.exportReport(voucher(), path);
        return path;
    }

    static TempDir* keys_;
    TempDir dir;
};

TempDir* PdfSignatureTest::keys_ = nullptr;

TEST_F(PdfSignatureTest, PdfsigFindsAValidSignatureAndItsSubject) {
    const std::string path = exportPdf(signing("signer.p12"), "signed.pdf");
    const Outcome check = pdfsig(path);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    for (const char* wanted : {"Signature is Valid", "Ledger Office", "ETSI.CAdES.detached",
                               "SHA-256", "Total document signed"})
        EXPECT_NE(check.output.find(wanted), std::string::npos) << wanted << " in\n"
                                                                << check.output;
    const std::string qpdf = runProgram("qpdf", {"--check", path});
    EXPECT_NE(qpdf.find("No syntax or stream encoding errors"), std::string::npos) << qpdf;
    // The pages are the report's: signing changes nothing a reader sees.
    EXPECT_NE(runProgram("pdftotext", {path, "-"}).find("凭证号 No. FK-100002"), std::string::npos);
}

TEST_F(PdfSignatureTest, OneByteChangedAfterSigningMakesTheSignatureInvalid) {
    const std::string path = exportPdf(signing("signer.p12"), "signed.pdf");
    std::string bytes = readFile(path);
    // A byte of the binary comment under the header: inside the signed range, and the file
    // still reads (the dictionaries of a signed file are compressed, so none is found as text).
    const std::size_t at = bytes.find("\n%\xE2");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 2] = 'X';
    const std::string changed = dir.write("changed.pdf", bytes).string();
    const Outcome check = pdfsig(changed);
    EXPECT_EQ(check.output.find("Signature is Valid"), std::string::npos) << check.output;
    EXPECT_NE(check.output.find("Digest Mismatch"), std::string::npos) << check.output;
}

// The widget of a visible signature field: its page (from 1), its /Rect, whether it has an
// appearance and is the AcroForm's field, and the alternative text of its Form element.
constexpr const char* kWidgetProbe = R"(
import sys, pikepdf
with pikepdf.open(sys.argv[1]) as pdf:
    fields = [f.objgen for f in pdf.Root.AcroForm.Fields]
    for number, page in enumerate(pdf.pages, start=1):
        for a in page.obj.get("/Annots", []):
            if a.get("/FT") != "/Sig":
                continue
            rect = " ".join("%.2f" % float(v) for v in a.Rect)
            print(number, rect, "/AP" in a, a.objgen in fields)
    tree = pdf.Root.get("/StructTreeRoot")
    for kid in (tree.K.K if tree is not None else []):
        if kid.get("/S") == "/Form":
            print("Form", str(kid.Alt))
)";

TEST_F(PdfSignatureTest, ASignatureObjectMakesAVisibleTaggedFieldOnItsPage) {
    // Page 2 of 2 holds the object named "Signature": 120 mm from the left, 240 mm from the
    // top, 60 x 20 mm, on A4 (297 mm high).
    const std::string path =
        exportWithSignatureObject(voucher(), 1, {120, 240, 60, 20}, "visible.pdf");

    EXPECT_NE(pdfsig(path).output.find("Signature is Valid"), std::string::npos);
    const double k = 72 / 25.4;
    char expected[128];
    std::snprintf(expected, sizeof expected, "2 %.2f %.2f %.2f %.2f True True\n", 120 * k,
                  (297 - 260) * k, 180 * k, (297 - 240) * k);
    const std::string probe = runProgram("/usr/bin/python3", {"-c", kWidgetProbe, path});
    EXPECT_EQ(probe, std::string(expected) + "Form CN=Ledger Office,O=Tavora\nDigitally signed\n");
    const Outcome rules = runForOutcome("/usr/bin/python3", {PDF_RULES_CHECKER, "--tagged", path});
    EXPECT_EQ(rules.exitCode, 0) << rules.output;
}

// A tagged file of some ten thousand objects, more than one piece of its cross-reference table
// (which is made twice when the file is signed: once for the digest, once to be written),
// with the visible field near its end, after many leaves of the parent tree.
TEST_F(PdfSignatureTest, ALargeTaggedFileIsSignedWholeAndItsFieldStaysTagged) {
    PreparedReport report{"Ledger", {}};
    for (int p = 1; p <= 120; ++p) {
        PreparedPage page = blankPage();
        for (int i = 0; i < 80; ++i)
            page.objects.push_back(
                textObject("P" + std::to_string(p) + " entry " + std::to_string(i),
                           {10.0 + 24 * (i % 8), 10.0 + 25 * (i / 8), 22, 6}));
        report.pages.push_back(std::move(page));
    }
    const std::string path =
        exportWithSignatureObject(std::move(report), 117, {120, 270, 60, 20}, "large.pdf");

    const Outcome check = pdfsig(path);
    EXPECT_NE(check.output.find("Signature is Valid"), std::string::npos) << check.output;
    EXPECT_NE(check.output.find("Total document signed"), std::string::npos) << check.output;
    const Outcome qpdf = runForOutcome("qpdf", {"--check", path});
    EXPECT_EQ(qpdf.exitCode, 0) << qpdf.output;
    const Outcome rules = runForOutcome("/usr/bin/python3", {PDF_RULES_CHECKER, "--tagged", path});
    EXPECT_EQ(rules.exitCode, 0) << rules.output;
    EXPECT_NE(runProgram("/usr/bin/python3", {"-c", kWidgetProbe, path}).find("118 "),
              std::string::npos);
}

TEST_F(PdfSignatureTest, WithoutASignatureObjectTheFieldIsInvisibleOnTheFirstPage) {
    const std::string path = exportPdf(signing("signer.p12"), "invisible.pdf");
    EXPECT_EQ(runProgram("/usr/bin/python3", {"-c", kWidgetProbe, path}),
              "1 0.00 0.00 0.00 0.00 False True\n");
}

TEST_F(PdfSignatureTest, TheSameReportAndKeyGiveTheSameBytes) {
    EXPECT_EQ(readFile(exportPdf(signing("signer.p12"), "first.pdf")),
              readFile(exportPdf(signing("signer.p12"), "second.pdf")));
}

TEST_F(PdfSignatureTest, ASignedArchiveKeepsThePdfARules) {
    PdfOptions options = signing("signer.p12");
    options.archive = true;
    const std::string path = exportPdf(options, "archive.pdf");
    EXPECT_NE(pdfsig(path).output.find("Signature is Valid"), std::string::npos);
    QProcess rules;
    rules.setProcessChannelMode(QProcess::MergedChannels);
    rules.start("/usr/bin/python3", {PDF_RULES_CHECKER, "--archive", QString::fromStdString(path)});
    ASSERT_TRUE(rules.waitForFinished(60000));
    EXPECT_EQ(rules.exitCode(), 0) << rules.readAllStandardOutput().toStdString();
}

TEST_F(PdfSignatureTest, AKeyThatCannotSignFailsWithItsReasonAndLeavesNoFile) {
    const struct {
        const char* key;
        const char* password;
        const char* reason;
    } cases[] = {
        {"signer.p12", "wrong", "wrong password"}, {"signer.p12", "", "wrong password"},
        {"expired.p12", "s3cret", "expired"},      {"nocert.p12", "s3cret", "no certificate"},
        {"missing.p12", "s3cret", "cannot read"},  {"key.pem", "s3cret", "not a PKCS#12 file"},
    };
    dir.write("kept.pdf", "the previous file");
    for (const auto& test : cases) {
        SCOPED_TRACE(test.key + std::string(" / ") + test.password);
        try {
            exportPdf(signing(test.key, test.password), "kept.pdf");
            ADD_FAILURE() << "signed with a key that cannot sign";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find(test.reason), std::string::npos)
                << error.what();
        }
        // The previous file is untouched, and no staged file is left beside it.
        EXPECT_EQ(dir.read("kept.pdf"), "the previous file");
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            (void)entry;
            ++files;
        }
        EXPECT_EQ(files, 1u);
    }
}

} // namespace
