// The preview: pages, navigation, zoom, find, save and export, load, print, page setup and the
// page editor.
#include "engine/core/template_format.h"
#include "engine/export/formats/export_filters.h"
#include "engine/render/page_renderer.h"
#include "engine/ui/common/file_choice.h"
#include "engine/ui/designer/designer_document.h"
#include "engine/ui/designer/designer_hook.h"
#include "engine/ui/designer/designer_window.h"
#include "engine/ui/designer/property_panel.h"
#include "engine/ui/entry_points.h"
#include "engine/ui/preview/page_view.h"
#include "engine/ui/preview/preview_window.h"
#include "tests/support/modal_driver.h"
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>

using namespace engine;
using engine::ui::PreviewButton;
using engine::ui::PreviewOptions;
using engine::ui::PreviewWindow;
using engine::ui::Zoom;
using engine_ui_test::textOf;
using testsupport::ModalDriver;
using Command = PreviewWindow::Command;

namespace {

// The members are built anew for each test. The report holds plain pointers to what the fixture
// owns, so the declaration order below matters. A test either calls prepare() first or leaves
// preparing to the entry point it exercises.
class PreviewTest : public ::testing::Test {
protected:
    PreviewTest() {
        report.setTemplate(engine_ui_test::voucherTemplate());
        report.setMainDataSet(data.get());
    }

    // One template page and three data rows give three prepared pages, and the tests below rely on
    // that number when they use page indexes 0 to 2. On failure the report's last error is printed
    // with the result.
    void prepare() {
        ASSERT_EQ(report.prepare(), PrepareResult::Done) << report.lastError();
        ASSERT_EQ(report.preparedReport().pages.size(), 3u);
    }

    // Declared before the report, so it is destroyed after it: the constructor hands the report
    // only a raw pointer to this data set.
    std::unique_ptr<MemoryDataSet> data = engine_ui_test::threeRows();
    Report report;
    // Stays registered for the life of the fixture, which is why "Plain text (test) (*.txt)" turns
    // up in the lists of file types expected below.
    RegisteredExportFilter<engine_ui_test::PlainTextExport> textExport;
    engine_ui_test::TempDir folder;
};

TEST_F(PreviewTest, ShowReportPreviewsOneCopyPerRowAtTheDefaultZoom) {
    ModalDriver driver;
    // The answer is queued before showReport is called, because the lambda has to work on the
    // window while that call is still running. It ends with Close so that the call can return.
    driver.answer<PreviewWindow>([&](PreviewWindow* preview) {
        ASSERT_EQ(preview->pageCount(), 3);
        EXPECT_EQ(preview->currentPage(), 0);
        // Objects keep the template's order: 0 is the title, 1 the payee and 2 the amount. Page 0
        // comes from the first row, hence Wang.
        EXPECT_EQ(textOf(preview->pageView()->page()->objects[1]), "Payee: Wang");
        EXPECT_EQ(preview->zoom(), Zoom::defaultZoom());
        EXPECT_DOUBLE_EQ(preview->zoomFactor(), 1.0);
        EXPECT_EQ(preview->zoomBox()->currentText(), QStringLiteral("100%"));
        EXPECT_FALSE(preview->action(Command::PreviousPage)->isEnabled());

        preview->action(Command::NextPage)->trigger();
        EXPECT_EQ(textOf(preview->pageView()->page()->objects[1]), "Payee: Li");
        preview->action(Command::LastPage)->trigger();
        EXPECT_EQ(textOf(preview->pageView()->page()->objects[2]), "Amount: 7");
        EXPECT_FALSE(preview->action(Command::NextPage)->isEnabled());
        preview->action(Command::FirstPage)->trigger();
        EXPECT_EQ(preview->currentPage(), 0);
        preview->action(Command::Close)->trigger();
    });
    // This test never calls prepare(), so the three pages seen in the lambda are made by
    // showReport itself.
    EXPECT_TRUE(ui::showReport(report, {}));
    engine_ui_test::expectNoDriverFailures(driver);
}

TEST_F(PreviewTest, ButtonsFollowTheOptions) {
    prepare();
    PreviewOptions options;
    // A command whose button is left out has no action at all: action() gives null rather than a
    // disabled action, so callers must check the pointer when they restrict the buttons. The zoom
    // box goes away in the same manner.
    options.buttons = {PreviewButton::Exit, PreviewButton::Find};
    options.modifyPrepared = false;
    PreviewWindow preview(report.preparedReport(), &report, options);
    for (Command absent : {Command::Load, Command::Save, Command::Print, Command::ZoomIn,
                           Command::PageSetup, Command::EditPage})
        EXPECT_EQ(preview.action(absent), nullptr) << static_cast<int>(absent);
    EXPECT_EQ(preview.zoomBox(), nullptr);
    EXPECT_NE(preview.action(Command::Find), nullptr);
    EXPECT_NE(preview.action(Command::Close), nullptr);

    PreviewWindow full(report.preparedReport(), &report, PreviewOptions{});
    // Walks the enumeration by number, from 0 up to Close. This covers the whole set only while
    // Close stays the last enumerator and the values have no gaps; a command added after Close
    // would not be checked.
    for (int command = 0; command <= static_cast<int>(Command::Close); ++command)
        EXPECT_NE(full.action(static_cast<Command>(command)), nullptr) << command;
}

TEST_F(PreviewTest, ZoomStepsAndFits) {
    prepare();
    PreviewWindow preview(report.preparedReport(), &report, PreviewOptions{});
    preview.resize(900, 700);
    preview.show();
    // The steps start from the default of 100: one in gives 125, then two out pass through 100 and
    // end at 75.
    preview.action(Command::ZoomIn)->trigger();
    EXPECT_EQ(preview.zoom().percent, 125);
    preview.action(Command::ZoomOut)->trigger();
    preview.action(Command::ZoomOut)->trigger();
    EXPECT_EQ(preview.zoom().percent, 75);
    EXPECT_EQ(preview.zoomBox()->currentText(), QStringLiteral("75%"));

    auto* scroll = preview.findChild<QScrollArea*>(QStringLiteral("pageScroll"));
    ASSERT_NE(scroll, nullptr);
    preview.action(Command::WholePage)->trigger();
    EXPECT_EQ(preview.zoomBox()->currentText(), QStringLiteral("Whole page"));
    // A whole-page fit has to satisfy both directions at once, while the page-width fit below is
    // held to the width alone.
    EXPECT_LE(preview.pageView()->height(), scroll->viewport()->height());
    EXPECT_LE(preview.pageView()->width(), scroll->viewport()->width());

    preview.action(Command::PageWidth)->trigger();
    const int fitted = preview.pageView()->width();
    EXPECT_LE(fitted, scroll->viewport()->width());
    // The upper bound alone would also pass for a tiny page, so the page must fill more than nine
    // tenths of the view. In a viewport 880 pixels wide that means a width from 793 to 880.
    EXPECT_GT(fitted, scroll->viewport()->width() * 0.9);
    preview.resize(1200, 700); // the fit follows the window
    // Lets pending resize and layout events run, so that the width read next belongs to the
    // enlarged window.
    QCoreApplication::processEvents();
    EXPECT_GT(preview.pageView()->width(), fitted);

    preview.zoomBox()->setCurrentText(QStringLiteral("200%"));
    // QComboBox sends activated only for a choice made by the user, not for a change made from
    // code, so the test emits it to act as the user.
    emit preview.zoomBox()->activated(preview.zoomBox()->currentIndex());
    EXPECT_DOUBLE_EQ(preview.zoomFactor(), 2.0);
}

TEST_F(PreviewTest, FindVisitsEveryObjectHoldingTheTextAndWraps) {
    prepare();
    PreviewWindow preview(report.preparedReport(), &report, PreviewOptions{});
    preview.show();
    using Hit = PreviewWindow::FindHit;
    // "a" is in the title, the payee and the amount of the first copy, then in the next copy.
    const std::vector<Hit> expected{{0, 0}, {0, 1}, {0, 2}, {1, 0}};
    // Each call continues from the hit before it, so the order of the list matters: through the
    // objects of a page first, then on to the next page. A hit is a page index and an object
    // index, and finding one also turns the preview to its page.
    for (const Hit& hit : expected) {
        ASSERT_TRUE(preview.findNext(QStringLiteral("a"), false));
        EXPECT_EQ(preview.currentHit(), hit);
        EXPECT_EQ(preview.currentPage(), hit.page);
        // The unit of a hit is the object, not the occurrence. "Payee: Wang" holds the letter
        // twice, yet it is visited once and gets one highlight.
        EXPECT_EQ(preview.pageView()->highlights().size(), 1u);
    }

    // Through the find bar, ignoring case; the only hit is found again after wrapping.
    preview.action(Command::Find)->trigger();
    preview.findEdit()->setText(QStringLiteral("zhANG"));
    // QLineEdit sends textEdited for typing but not for setText, so the signal is emitted by hand
    // to let the find bar react as it would to a user.
    emit preview.findEdit()->textEdited(preview.findEdit()->text());
    auto* next = preview.findChild<QPushButton*>(QStringLiteral("findNext"));
    ASSERT_NE(next, nullptr);
    next->click();
    EXPECT_EQ(preview.currentHit(), (Hit{2, 1}));
    next->click();
    EXPECT_EQ(preview.currentHit(), (Hit{2, 1}));

    // The second argument asks for matching case. The page holds "Zhang", so "ZHANG" is not found,
    // and a failed search must also remove the highlight left by the last hit.
    EXPECT_FALSE(preview.findNext(QStringLiteral("ZHANG"), true));
    EXPECT_EQ(preview.findStatus()->text(), QStringLiteral("Text not found"));
    EXPECT_TRUE(preview.pageView()->highlights().empty());
}

TEST_F(PreviewTest, EscapeClosesTheFindBarFirstAndThenThePreview) {
    prepare();
    PreviewWindow preview(report.preparedReport(), &report, PreviewOptions{});
    preview.show();
    QWidget* findBar = preview.findChild<QWidget*>(QStringLiteral("findBar"));
    ASSERT_NE(findBar, nullptr);
    preview.action(Command::Find)->trigger();
    ASSERT_TRUE(findBar->isVisible());
    // Real key events are used here, since the test is about which widget handles them. Return in
    // the find field starts the search, and "Li" stands only on the second page, index 1.
    QTest::keyClicks(preview.findEdit(), QStringLiteral("Li"));
    QTest::keyClick(preview.findEdit(), Qt::Key_Return);
    EXPECT_EQ(preview.currentPage(), 1);

    QTest::keyClick(preview.findEdit(), Qt::Key_Escape);
    EXPECT_FALSE(findBar->isVisible());
    EXPECT_TRUE(preview.isVisible());
    EXPECT_EQ(preview.currentPage(), 1);
    // The second Escape goes to whatever widget has the focus once the bar is hidden, as a key
    // press by the user would. Sending it to a fixed widget would not show that the focus was left
    // somewhere that still lets the window close.
    ASSERT_NE(preview.focusWidget(), nullptr);
    QTest::keyClick(preview.focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(preview.isVisible());
}

TEST_F(PreviewTest, SaveOffersThePreparedFormatAndEveryFilterRegisteredNow) {
    prepare();
    PreviewWindow preview(report.preparedReport(), &report, PreviewOptions{});
    preview.show();
    // Registered after the preview opened: offered all the same.
    struct LateExport : engine_ui_test::PlainTextExport {
        std::string description() const override { return "Late text"; }
        // The patterns are separated by semicolons here and by spaces in the dialog, where this
        // type reads "Late text (*.late *.txt)".
        std::string fileMask() const override { return "*.late;*.txt"; }
    };
    RegisteredExportFilter<LateExport> late;

    ModalDriver driver;
    std::vector<std::string> filters;
    // Index 1 picks the second type offered, the plain text filter, counting from 0. The name has
    // no extension, so "copies" becomes "copies.txt". The list of types the dialog offered is
    // stored in filters for the check below.
    driver.answer(testsupport::chooseFile(folder.file("copies"), 1, &filters));
    preview.action(Command::Save)->trigger();
    engine_ui_test::expectNoDriverFailures(driver);

    const std::vector<std::string> expected{"Prepared report (*.frp)", "Plain text (test) (*.txt)",
                                            "Late text (*.late *.txt)"};
    EXPECT_EQ(filters, expected);
    const std::string written = engine_ui_test::readFile(folder.file("copies.txt"));
    // Each page is its text objects, one to a line, closed by a form feed. The numbers come out in
    // their shortest form: 12.5, 30 and 7.
    EXPECT_EQ(written, "Payment voucher\nPayee: Wang\nAmount: 12.5\n\f"
                       "Payment voucher\nPayee: Li\nAmount: 30\n\f"
                       "Payment voucher\nPayee: Zhang\nAmount: 7\n\f");
}

// The text poppler reads from a PDF file.
std::string pdfText(const std::string& path) {
    QProcess pdftotext;
    // The last argument, "-", makes pdftotext write to standard output instead of a file next to
    // the PDF; -layout keeps the words placed as they are on the page.
    pdftotext.start(QStringLiteral("pdftotext"),
                    {QStringLiteral("-layout"), QString::fromStdString(path), QStringLiteral("-")});
    // A missing program, a run longer than 30 seconds or a non-zero exit code gives a message
    // instead of the text. The callers search the result for voucher lines, so the search then
    // fails, and where the text is printed with the failure it shows the cause.
    if (!pdftotext.waitForFinished(30000) || pdftotext.exitCode() != 0)
        return "pdftotext failed: " + pdftotext.readAllStandardError().toStdString();
    return pdftotext.readAllStandardOutput().toStdString();
}

TEST_F(PreviewTest, AnInvoicePdfNameWritesAPdfWhicheverTypeIsSelected) {
    RegisteredExportFilter<PdfExport> pdf;
    prepare();
    PreviewWindow preview(report.preparedReport(), &report, PreviewOptions{});
    preview.show();
    ModalDriver driver;
    // The index 3 given below is the prepared report, because the one PdfExport contributes three
    // types and they are listed ahead of it, in the order the next test checks.
    std::vector<std::string> filters;
    // The prepared report's type is selected when the user types the name.
    driver.answer(testsupport::chooseFile(folder.file("invoice.pdf"), 3, &filters));
    preview.action(Command::Save)->trigger();
    engine_ui_test::expectNoDriverFailures(driver);

    EXPECT_NE(std::find(filters.begin(), filters.end(), "PDF file (*.pdf)"), filters.end());
    // The extension alone proves little: a prepared report written under this name would have it
    // too. The first five bytes show that the PDF filter did the writing.
    ASSERT_EQ(engine_ui_test::readFile(folder.file("invoice.pdf")).substr(0, 5), "%PDF-");
    const std::string text = pdfText(folder.file("invoice.pdf"));
    for (const char* expected : {"Payee: Wang", "Payee: Li", "Amount: 7"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in " << text;
}

TEST_F(PreviewTest, ThePdfForArchivesIsATypeOfItsOwnInTheSaveDialog) {
    RegisteredExportFilter<PdfExport> pdf;
    prepare();
    PreviewWindow preview(report.preparedReport(), &report, PreviewOptions{});
    preview.show();
    // PDF comes first, and its plain form is the type selected when the dialog opens.
    for (const auto& [name, type] :
         {std::pair{"plain", 0}, std::pair{"archive", 1}, std::pair{"tagged", 2}}) {
        // A fresh driver and list for each pass, so that the failures and unused answers reported
        // belong to this dialog, and filters holds the types of one dialog only.
        ModalDriver driver;
        std::vector<std::string> filters;
        driver.answer(testsupport::chooseFile(folder.file(name), type, &filters));
        preview.action(Command::Save)->trigger();
        engine_ui_test::expectNoDriverFailures(driver);
        const std::vector<std::string> expected{
            "PDF file (*.pdf)", "PDF/A-2b for archives, tagged (*.pdf)",
            "Tagged PDF for screen readers (*.pdf)", "Prepared report (*.frp)",
            "Plain text (test) (*.txt)"};
        EXPECT_EQ(filters, expected);
    }
    const std::string plain = engine_ui_test::readFile(folder.file("plain.pdf"));
    const std::string archive = engine_ui_test::readFile(folder.file("archive.pdf"));
    // The files are told apart by their raw bytes. The archive form names its PDF/A part in the
    // metadata, here 2, and the tagged form has a structure tree without claiming to be PDF/A. The
    // plain form must have neither.
    EXPECT_EQ(plain.find("pdfaid:part"), std::string::npos);
    EXPECT_NE(archive.find("<pdfaid:part>2</pdfaid:part>"), std::string::npos);
    EXPECT_NE(pdfText(folder.file("archive.pdf")).find("Payee: Zhang"), std::string::npos);
    const std::string tagged = engine_ui_test::readFile(folder.file("tagged.pdf"));
    EXPECT_EQ(tagged.find("pdfaid:part"), std::string::npos);
    EXPECT_NE(tagged.find("/StructTreeRoot"), std::string::npos);
    EXPECT_EQ(plain.find("/StructTreeRoot"), std::string::npos);
}

TEST(SaveTargetTest, TheTypeFollowsTheExtensionTypedAndAnUnknownOneGetsTheSelected) {
    // The order matters because the cases below refer to these entries by index. Two of them share
    // *.rtf and one lists two masks, which sets up the tie and the second-mask cases.
    const std::vector<ui::FileType> types{{"Prepared report", "*.frp"},
                                          {"Rich text", "*.rtf"},
                                          {"Excel", "*.xls;*.xml"},
                                          {"Other rich text", "*.rtf"},
                                          {"PDF file", "*.pdf"}};
    // Both selected and type are indexes into types, counted from 0: the type selected in the
    // dialog and the type expected to do the writing. In the first case entry 0 is selected, but
    // ".pdf" leads to entry 4.
    struct Case {
        std::string typed;
        std::size_t selected;
        std::string path;
        std::size_t type;
    };
    // An ending that no type lists counts as part of the name, so it is kept and the selected
    // type's extension is added after it: "archive.tar.gz" with type 4 becomes
    // "archive.tar.gz.pdf", not "archive.tar.pdf".
    const Case cases[] = {
        {"/r/invoice.pdf", 0, "/r/invoice.pdf", 4},   // typed wins over selected
        {"/r/INVOICE.PDF", 0, "/r/INVOICE.PDF", 4},   // whatever the case
        {"/r/invoice", 4, "/r/invoice.pdf", 4},       // no extension: the selected type's
        {"/r/invoice.v2", 0, "/r/invoice.v2.frp", 0}, // an extension no type lists
        {"/r/book.xml", 0, "/r/book.xml", 2},         // a type's second mask
        {"/r/letter.rtf", 3, "/r/letter.rtf", 3},     // the selected type lists it too
        {"/r/letter.rtf", 0, "/r/letter.rtf", 1},     // else the first that lists it
        {"/r/archive.tar.gz", 4, "/r/archive.tar.gz.pdf", 4},
    };
    for (const Case& c : cases) {
        const ui::SaveTarget target = ui::resolveSaveTarget({c.typed, c.selected}, types);
        EXPECT_EQ(target.path, c.path) << c.typed;
        EXPECT_EQ(target.typeIndex, c.type) << c.typed;
    }
}

TEST_F(PreviewTest, TheZoomListDropsDownBelowItself) {
    prepare();
    PreviewWindow preview(report.preparedReport(), &report, PreviewOptions{});
    preview.move(0, 0); // at the top of the screen, where a list opening upwards would be cut
    preview.show();
    // Positions on the screen can be relied on only once the window system has shown the window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    preview.zoomBox()->showPopup();
    // The list is shown in a popup window of its own, so its place is read from the view's window
    // and not from the view, whose geometry is relative to its parent.
    QWidget* popup = preview.zoomBox()->view()->window();
    ASSERT_TRUE(popup->isVisible());
    // The lower edge of the box in screen coordinates, the system in which the popup's geometry is
    // given as well. The check allows the two to overlap by two pixels.
    const int belowBox = preview.zoomBox()->mapToGlobal(QPoint(0, preview.zoomBox()->height())).y();
    EXPECT_GE(popup->geometry().top(), belowBox - 2);
    preview.zoomBox()->hidePopup();
}

TEST_F(PreviewTest, APreparedReportSavedAndLoadedComesBackWhole) {
    prepare();
    {
        PreviewWindow preview(report.preparedReport(), &report, PreviewOptions{});
        ModalDriver driver;
        driver.answer(testsupport::chooseFile(folder.file("copies.frp"), 0));
        preview.action(Command::Save)->trigger();
        engine_ui_test::expectNoDriverFailures(driver);
    }
    PreparedReport shown;
    // One empty page, so that the window starts with contents clearly different from the three
    // pages it is about to load.
    shown.pages.emplace_back();
    // Opened without a report: loading works on prepared pages alone.
    PreviewWindow other(shown, nullptr, PreviewOptions{});
    ModalDriver driver;
    driver.answer(testsupport::chooseFile(folder.file("copies.frp"), 0));
    other.action(Command::Load)->trigger();
    engine_ui_test::expectNoDriverFailures(driver);
    // The window works on the object it was given and not on a copy, so loading replaces the
    // contents of shown itself. The caller must therefore keep that object alive as long as the
    // window.
    EXPECT_EQ(shown, report.preparedReport());
    EXPECT_EQ(other.pageCount(), 3);
}

TEST_F(PreviewTest, LoadingABrokenFileShowsTheErrorAndKeepsThePages) {
    prepare();
    {
        // The inner block closes the stream, so the text has reached the file before the preview
        // tries to load it.
        std::ofstream out(folder.file("broken.frp"));
        out << "not a prepared report";
    }
    // Has to be a copy: the window changes the report's own pages, and a reference would then be
    // compared with itself.
    const PreparedReport before = report.preparedReport();
    PreviewWindow preview(report.preparedReport(), &report, PreviewOptions{});
    ModalDriver driver;
    std::string message;
    driver.answer(testsupport::chooseFile(folder.file("broken.frp"), 0));
    // Queued second because the error box appears after the file dialog. The text of the box is
    // kept, to check that the user is told something.
    driver.answer(testsupport::pressMessageButton(QMessageBox::Ok, &message));
    preview.action(Command::Load)->trigger();
    engine_ui_test::expectNoDriverFailures(driver);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(report.preparedReport(), before);
}

int countPdfPages(const std::string& pdf) {
    // Matches page objects but not the nodes of the page tree: "/Type /Page" followed by a line
    // break counts, while "/Type /Pages" is refused by the final [^s]. That class needs one
    // character after the word, which a PDF has, since the object continues there.
    static const std::regex page(R"(/Type\s*/Page[^s])");
    return static_cast<int>(
        std::distance(std::sregex_iterator(pdf.begin(), pdf.end(), page), std::sregex_iterator()));
}

TEST_F(PreviewTest, PrintShowsThePrintDialogAndPrintsToAPdfFile) {
    prepare();
    PreviewWindow preview(report.preparedReport(), &report, PreviewOptions{});
    preview.show();
    ModalDriver driver;
    driver.answer(testsupport::printToPdf(folder.file("copies.pdf")));
    preview.action(Command::Print)->trigger();
    engine_ui_test::expectNoDriverFailures(driver);
    const std::string pdf = engine_ui_test::readFile(folder.file("copies.pdf"));
    ASSERT_EQ(pdf.substr(0, 5), "%PDF-");
    EXPECT_EQ(countPdfPages(pdf), 3);
}

TEST_F(PreviewTest, CancellingThePrintDialogPrintsNothing) {
    prepare();
    PreviewWindow preview(report.preparedReport(), &report, PreviewOptions{});
    ModalDriver driver;
    driver.answer(testsupport::cancelDialog());
    preview.action(Command::Print)->trigger();
    engine_ui_test::expectNoDriverFailures(driver);
    // The test puts nothing into the folder itself, so a file found there would come from the
    // cancelled print.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(PreviewTest, PageSetupAppliesToEveryPage) {
    prepare();
    PreviewWindow preview(report.preparedReport(), &report, PreviewOptions{});
    ModalDriver driver;
    // This answer names no window type and gets the setup dialog as a plain QWidget. The choice is
    // clicked by object name, and accept() then closes the dialog the way its OK button would;
    // without it the call that opened the dialog would not return.
    driver.answer([](QWidget* window) {
        window->findChild<QAbstractButton*>(QStringLiteral("landscape"))->click();
        qobject_cast<QDialog*>(window)->accept();
    });
    preview.action(Command::PageSetup)->trigger();
    engine_ui_test::expectNoDriverFailures(driver);
    for (const PreparedPage& page : report.preparedReport().pages)
        EXPECT_EQ(page.setup.orientation, Orientation::Landscape);
}

// What the host's save handler does for a designer without open command: ask for a file with
// its one filter, give the name the ".frf" extension and write the report's template there.
void saveToChosenFile(Report& report) {
    platform::dialogs::FileRequest request;
    request.filter = "报表文件 (*.frf)|*.frf|";
    // Counts from 1, unlike the type index that the tests pass to chooseFile.
    request.filterIndex = 1;
    const platform::dialogs::FileChoice choice = platform::dialogs::saveFileDialog(request);
    // A cancelled dialog leaves the disk untouched. The extension is replaced, not added:
    // "page.txt" is written as "page.frf".
    if (choice.confirmed && choice.filterIndex == 1)
        report.saveToFile(std::filesystem::path(choice.fileName).replace_extension(".frf"));
}

TEST_F(PreviewTest, EditingAPreparedPageSavesItThroughAHookWithoutOpenCommand) {
    ui::DesignerHook hook;
    std::vector<bool> offersOpen;
    hook.setOnSaveReport([&](Report& saving, std::string&, bool saveAs, bool&) {
        // Each call of the handler adds one entry, so the list also counts the saves.
        offersOpen.push_back(hook.designerOffersOpen());
        EXPECT_TRUE(saveAs); // the page editor's document is "Untitled"
        EXPECT_EQ(&saving, &report);
        if (!hook.designerOffersOpen())
            saveToChosenFile(report); // the host works on its own report, as the real one does
    });

    ModalDriver driver;
    // The three windows are nested: the preview opens the page editor, and the editor's Save opens
    // the file dialog. The answers are queued in that order, and each lambda goes on only after
    // the window it opened has closed, so the checks after EditPage see the finished edit.
    driver.answer<PreviewWindow>([&](PreviewWindow* preview) {
        preview->action(Command::NextPage)->trigger();
        preview->action(Command::EditPage)->trigger(); // the page editor, answered below
        EXPECT_EQ(preview->currentPage(), 1);
        EXPECT_EQ(textOf(preview->pageView()->page()->objects[1]), "Payee: [changed]");
        preview->action(Command::Close)->trigger();
    });
    driver.answer<ui::DesignerWindow>([&](ui::DesignerWindow* editor) {
        EXPECT_EQ(editor->action(ui::DesignerWindow::Command::Open), nullptr);
        EXPECT_FALSE(editor->offersOpen());
        EXPECT_TRUE(editor->windowTitle().contains(QStringLiteral("Voucher, page 2")))
            << editor->windowTitle().toStdString();
        ASSERT_EQ(editor->document().page().objects.size(), 3u);
        // The editor works on the prepared page, so it shows the value of the second row and not
        // the field expression of the template.
        EXPECT_EQ(textOf(editor->document().page().objects[1]), "Payee: Li");
        // The properties panel edits the selected object, so the payee has to be selected before
        // its text is set.
        editor->document().setSelection({1});
        // Brackets enclose expressions in a template, so a literal opening bracket is written as
        // the expression ['[']. That yields "[", the rest "changed]" follows as plain text, and
        // the preview shows "Payee: [changed]", while the saved file keeps the escaped form.
        editor->properties()->textEditor()->setPlainText(QStringLiteral("Payee: ['[']changed]"));
        editor->action(ui::DesignerWindow::Command::Save)->trigger(); // file dialog below
        editor->action(ui::DesignerWindow::Command::Close)->trigger();
    });
    driver.answer(testsupport::chooseFile(folder.file("page.txt"), 0));
    EXPECT_TRUE(ui::showReport(report, {}));
    engine_ui_test::expectNoDriverFailures(driver);

    // Exactly one entry: Save called the handler once, and Close had no reason to call it again.
    EXPECT_EQ(offersOpen, std::vector<bool>{false});
    const Template saved = readTemplateFile(folder.file("page.frf"));
    ASSERT_EQ(saved.pages.size(), 1u);
    EXPECT_EQ(textOf(saved.pages[0].objects[1]), "Payee: ['[']changed]");
    EXPECT_FALSE(std::filesystem::exists(folder.file("page.txt")));
    // The report's own template is back once the page editor has closed.
    EXPECT_EQ(report.reportTemplate(), engine_ui_test::voucherTemplate());
}

TEST_F(PreviewTest, TheDesignersPreviewOfANamelessTemplateIsNamedAfterTheDocument) {
    Template nameless = engine_ui_test::voucherTemplate();
    // Without a name in the template, the title has to fall back on the name of the designer's
    // document, "Untitled" here.
    nameless.name.clear();
    report.setTemplate(nameless);
    QString title;
    ModalDriver driver;
    // The Preview command returns only when the preview has been closed by the second answer;
    // after that the designer is closed, which lets design() return.
    driver.answer<ui::DesignerWindow>([&](ui::DesignerWindow* designer) {
        designer->action(ui::DesignerWindow::Command::Preview)->trigger(); // answered below
        designer->action(ui::DesignerWindow::Command::Close)->trigger();
    });
    driver.answer<PreviewWindow>([&](PreviewWindow* preview) {
        title = preview->windowTitle();
        preview->close();
    });
    ui::design(report, nullptr, {});
    engine_ui_test::expectNoDriverFailures(driver);
    EXPECT_EQ(title, QStringLiteral("Preview - Untitled"));
}

TEST_F(PreviewTest, ClosingThePageEditorUnchangedKeepsThePage) {
    prepare();
    // A copy, so that the comparison at the end is with the pages as they were before the editor
    // opened.
    const PreparedReport before = report.preparedReport();
    PreviewWindow preview(report.preparedReport(), &report, PreviewOptions{});
    ModalDriver driver;
    driver.answer<ui::DesignerWindow>([](ui::DesignerWindow* editor) {
        editor->action(ui::DesignerWindow::Command::Close)->trigger();
    });
    preview.action(Command::EditPage)->trigger();
    engine_ui_test::expectNoDriverFailures(driver);
    EXPECT_EQ(report.preparedReport(), before);
    // Opening the page editor puts the page in place of the report's template for a while, so the
    // template must be back even when nothing was saved.
    EXPECT_EQ(report.reportTemplate(), engine_ui_test::voucherTemplate());
}

} // namespace
