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
#include "tests/engine/ui/ui_fixture.h"
#include "tests/support/modal_driver.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>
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

// Runs the preview on a report prepared from three rows, so page indexes 0, 1 and 2 are the copies
// for Wang, Li and Zhang. A test builds a PreviewWindow itself or lets an entry point open one,
// then triggers actions, keys and wheel turns and reads back pages, zoom, hits or files. The
// preview works on the caller's PreparedReport, so what loading and page setup change is seen in
// the report itself. Commands that open a dialog block until it closes; answers are therefore
// queued on a ModalDriver first and its failures read last. Saved PDF files are examined with
// command-line tools such as pdftotext and pdfsig.
class PreviewTest : public ::testing::Test {
protected:
    PreviewTest() {
        report.setTemplate(engine_ui_test::voucherTemplate());
        report.setMainDataSet(data.get());
    }

    // A failing ASSERT leaves this helper but not the test that called it, which goes on with the
    // failure recorded. Three pages are insisted on because the tests use fixed page indexes.
    void prepare() {
        ASSERT_EQ(report.prepare(), PrepareResult::Done) << report.lastError();
        ASSERT_EQ(report.preparedReport().pages.size(), 3u);
    }

    // Comes before the report, which holds a raw pointer to it and so has to be destroyed first.
    std::unique_ptr<MemoryDataSet> data = engine_ui_test::threeRows();
    Report report;
    // Registered for as long as the fixture lives, so the save dialogs of these tests list "Plain
    // text (test)" besides the types under test.
    RegisteredExportFilter<engine_ui_test::PlainTextExport> textExport;
    engine_ui_test::TempDir folder;
};

TEST_F(PreviewTest, ShowReportPreviewsOneCopyPerRowAtTheDefaultZoom) {
    ModalDriver driver;
    driver.answer<PreviewWindow>([&](PreviewWindow* preview) {
        // Inside an answer, a failing ASSERT returns from the lambda alone. The preview then stays
        // open until the driver's patience runs out.
        ASSERT_EQ(preview->pageCount(), 3);
        EXPECT_EQ(preview->currentPage(), 0);
        // On each copy, object 0 is the title, 1 the payee line and 2 the amount line.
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
        // Closing the preview is what lets showReport return below.
        preview->action(Command::Close)->trigger();
    });
    EXPECT_TRUE(ui::showReport(report, {}));
    engine_ui_test::expectNoDriverFailures(driver);
}

TEST_F(PreviewTest, ButtonsFollowTheOptions) {
    prepare();
    PreviewOptions options;
    options.buttons = {PreviewButton::Exit, PreviewButton::Find};
    options.modifyPrepared = false;
    PreviewWindow preview(report.preparedReport(), &report, options);
    // A command that is not offered has no action at all. Callers get null, not a disabled action,
    // and have to check for it.
    for (Command absent : {Command::Load, Command::Save, Command::Print, Command::ZoomIn,
                           Command::PageSetup, Command::EditPage})
        EXPECT_EQ(preview.action(absent), nullptr) << static_cast<int>(absent);
    EXPECT_EQ(preview.zoomBox(), nullptr);
    EXPECT_NE(preview.action(Command::Find), nullptr);
    EXPECT_NE(preview.action(Command::Close), nullptr);

    PreviewWindow full(report.preparedReport(), &report, PreviewOptions{});
    // Walks the commands by number, which relies on their values running from 0 without gaps and
    // on Close being the last. A command added after Close would not be checked here.
    for (int command = 0; command <= static_cast<int>(Command::Close); ++command)
        EXPECT_NE(full.action(static_cast<Command>(command)), nullptr) << command;
}

TEST_F(PreviewTest, ZoomStepsAndFits) {
    prepare();
    PreviewWindow preview(report.preparedReport(), &report, PreviewOptions{});
    preview.resize(900, 700);
    preview.show();
    preview.action(Command::ZoomIn)->trigger();
    // Steps from the default 100 to 125. The two steps out that follow pass through 100 and end at
    // 75.
    EXPECT_EQ(preview.zoom().percent, 125);
    preview.action(Command::ZoomOut)->trigger();
    preview.action(Command::ZoomOut)->trigger();
    EXPECT_EQ(preview.zoom().percent, 75);
    EXPECT_EQ(preview.zoomBox()->currentText(), QStringLiteral("75%"));

    // The pages scroll continuously: a fit is measured on the current page's paper.
    engine::ui::PageView* view = preview.pageView();
    // A function, not a stored rectangle, because each zoom and resize below lays the pages out
    // again.
    const auto paper = [&] { return view->pageRect(view->currentPage()); };
    preview.action(Command::WholePage)->trigger();
    EXPECT_EQ(preview.zoomBox()->currentText(), QStringLiteral("Whole page"));
    // Whole page has to fit in both directions, while page width below is held to the width alone.
    EXPECT_LE(paper().height(), view->viewport()->height());
    EXPECT_LE(paper().width(), view->viewport()->width());

    preview.action(Command::PageWidth)->trigger();
    const int fitted = paper().width();
    EXPECT_LE(fitted, view->viewport()->width());
    // The lower bound makes sure the page fills the view: a page left at a small zoom would pass
    // the upper bound too.
    EXPECT_GT(fitted, view->viewport()->width() * 0.9);
    preview.resize(1200, 700); // the fit follows the window
    // Lets pending resize and layout events run, so that the fit is worked out for the new width
    // before it is measured.
    QCoreApplication::processEvents();
    EXPECT_GT(paper().width(), fitted);

    preview.zoomBox()->setCurrentText(QStringLiteral("200%"));
    // Qt sends activated when a user picks an entry, not when code sets the text, so the test
    // sends it itself.
    emit preview.zoomBox()->activated(preview.zoomBox()->currentIndex());
    EXPECT_DOUBLE_EQ(preview.zoomFactor(), 2.0);
}

// Turns the wheel by `delta` (120 a notch) over a point of the view, as the platform delivers it.
void turnWheel(engine::ui::PageView* view, QPoint at, int delta,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The pixel delta is left empty and there is no scroll phase, as with an ordinary mouse wheel,
    // so the view has the angle delta to go by.
    QWheelEvent event(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                      Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    // Sent to the viewport, the widget under the pointer in a scrolling view. sendEvent returns
    // after the event is handled, so callers can check the result at once.
    QApplication::sendEvent(view->viewport(), &event);
}

// Rolls the wheel over the middle of the pages, one notch at a time.
void rollWheel(engine::ui::PageView* view, int notches) {
    // A negative count rolls towards the end of the report: -3 sends three separate events of
    // -120, not one of -360.
    for (int notch = 0; notch < std::abs(notches); ++notch)
        turnWheel(view, view->viewport()->rect().center(), notches < 0 ? -120 : 120);
}

TEST_F(PreviewTest, TheWheelRollsOnFromOnePageToTheNextAndThePageNumberFollows) {
    prepare();
    PreviewWindow preview(report.preparedReport(), &report, PreviewOptions{});
    preview.resize(900, 700);
    preview.show();
    // Waits until the window is on screen, since the page rectangles depend on the viewport's
    // size.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    engine::ui::PageView* view = preview.pageView();
    auto* pageNumber = preview.findChild<QSpinBox*>(QStringLiteral("pageNumber"));
    ASSERT_NE(pageNumber, nullptr);

    // Somewhere on the way the end of page 1 and the start of page 2 are in view together.
    bool bothInView = false;
    // The limit of 100 notches ends the loop even if the page never changes; the assertion on the
    // current page then fails instead of the test hanging.
    for (int notch = 0; notch < 100 && preview.currentPage() == 0; ++notch) {
        rollWheel(view, -1);
        // Page rectangles are in viewport coordinates, so 0 is the top edge of the view. Page 1
        // has not yet left when its bottom is above 0, and page 2 has come in when its top is less
        // than the viewport's height.
        bothInView = bothInView || (view->pageRect(0).bottom() > 0 &&
                                    view->pageRect(1).top() < view->viewport()->height());
    }
    EXPECT_TRUE(bothInView);
    ASSERT_EQ(preview.currentPage(), 1);
    // The number box counts from 1, while currentPage counts from 0.
    EXPECT_EQ(pageNumber->value(), 2);
    EXPECT_EQ(textOf(view->page()->objects[1]), "Payee: Li");
    EXPECT_TRUE(preview.action(Command::PreviousPage)->isEnabled());

    for (int notch = 0; notch < 100 && preview.currentPage() == 1; ++notch)
        rollWheel(view, 1);
    EXPECT_EQ(preview.currentPage(), 0);
    EXPECT_EQ(pageNumber->value(), 1);
}

TEST_F(PreviewTest, PageKeysHomeAndEndMoveThroughThePages) {
    prepare();
    PreviewWindow preview(report.preparedReport(), &report, PreviewOptions{});
    preview.resize(900, 700);
    preview.show();
    // Waits for an active window, not just an exposed one, because a widget gets the keyboard
    // focus only in the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&preview));
    engine::ui::PageView* view = preview.pageView();
    view->setFocus();
    struct Step {
        Qt::Key key;
        int page;
    };
    // The steps build on each other, starting at page 0. The third PageDown comes on the last page
    // and has to stay there, so index 2 appears twice in a row.
    for (const Step& step : {Step{Qt::Key_PageDown, 1}, Step{Qt::Key_PageDown, 2},
                             Step{Qt::Key_PageDown, 2}, Step{Qt::Key_PageUp, 1},
                             Step{Qt::Key_Home, 0}, Step{Qt::Key_End, 2}, Step{Qt::Key_Home, 0}}) {
        QTest::keyClick(view, step.key);
        EXPECT_EQ(preview.currentPage(), step.page) << step.key;
        // The page shown is the one counted: its top edge is in the view.
        const QRect paper = view->pageRect(step.page);
        EXPECT_LT(paper.top(), view->viewport()->height()) << step.key;
        EXPECT_GT(paper.bottom(), 0) << step.key;
    }

    // In the find field Home and End move the cursor and leave the page alone.
    preview.action(Command::Find)->trigger();
    QTest::keyClicks(preview.findEdit(), QStringLiteral("Li"));
    QTest::keyClick(preview.findEdit(), Qt::Key_Home);
    EXPECT_EQ(preview.findEdit()->cursorPosition(), 0);
    QTest::keyClick(preview.findEdit(), Qt::Key_End);
    EXPECT_EQ(preview.findEdit()->cursorPosition(), 2);
    // "Li" is printed on the second page, so staying at 0 also shows that typing alone does not
    // move to a match.
    EXPECT_EQ(preview.currentPage(), 0);
}

TEST_F(PreviewTest, ZoomingKeepsTheSpotInView) {
    prepare();
    PreviewWindow preview(report.preparedReport(), &report, PreviewOptions{});
    preview.resize(900, 700);
    preview.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    engine::ui::PageView* view = preview.pageView();
    preview.showPage(1);
    // Three notches down from the top of page 2, enough to push its upper edge out of the view.
    rollWheel(view, -3);
    const QRect before = view->pageRect(1);
    ASSERT_LT(before.top(), 0); // a part of page 2 is scrolled past
    // The part of the page above the view, as a fraction of its height. With a top of -150 and a
    // height of 1000 it is 0.15; at 125% the height is 1250, and the same spot needs a top near
    // -187.
    const double passed = -before.top() / static_cast<double>(before.height());

    preview.action(Command::ZoomIn)->trigger();
    EXPECT_EQ(preview.currentPage(), 1);
    const QRect after = view->pageRect(1);
    EXPECT_GT(after.height(), before.height());
    EXPECT_NEAR(-after.top() / static_cast<double>(after.height()), passed, 0.01);
}

TEST_F(PreviewTest, CtrlWheelZoomsAboutThePointer) {
    prepare();
    PreviewWindow preview(report.preparedReport(), &report, PreviewOptions{});
    preview.resize(900, 700);
    preview.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    engine::ui::PageView* view = preview.pageView();
    preview.showPage(1);
    struct Step {
        const char* scenario;
        QPoint at; // in the view
        // Sent one by one. Two turns of 60 make up the 120 of a notch, so a fine wheel must have
        // its remainder kept between events.
        std::vector<int> deltas;
        int percent;
        // A page narrower than the view leaves nothing to scroll sideways, so the horizontal
        // position is not compared for such a step.
        bool across; // whether the page is wider than the view after the step
    };
    // The zoom carries over from step to step: 100, 125, 150, 125 and back to 100.
    const Step steps[] = {
        {"a notch in", {300, 200}, {120}, 125, true},
        {"a fine wheel adds up to a notch", {600, 450}, {60, 60}, 150, true},
        {"a notch out", {200, 500}, {-120}, 125, true},
        {"back to the real size", {450, 300}, {-120}, 100, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.scenario);
        int page = -1;
        // Finds the page whose paper lies under the pointer. A point in the gap between two pages
        // matches none, and the assertion after the loop reports it.
        for (int index = 0; index < preview.pageCount(); ++index) {
            if (view->pageRect(index).contains(step.at))
                page = index;
        }
        ASSERT_GE(page, 0); // over a page's paper
        const QRect before = view->pageRect(page);
        // Where the pointer stands on the paper, as fractions of its size. A pointer at y 200 over
        // a page with top -300 and height 1000 is at 0.5; when the height grows to 1250, the top
        // has to become -425 to keep that spot in place.
        const double across = (step.at.x() - before.left()) / static_cast<double>(before.width());
        const double down = (step.at.y() - before.top()) / static_cast<double>(before.height());
        for (int delta : step.deltas)
            turnWheel(view, step.at, delta, Qt::ControlModifier);
        EXPECT_EQ(preview.zoom(), (Zoom{Zoom::Mode::Percent, step.percent}));
        EXPECT_EQ(preview.zoomBox()->currentText(), QStringLiteral("%1%").arg(step.percent));
        // The same spot of the same page is still under the pointer.
        const QRect after = view->pageRect(page);
        EXPECT_GT(after.width(), 0);
        // The tolerance leaves room for rounding, as rectangles and scroll positions are whole
        // pixels.
        EXPECT_NEAR(after.top() + down * after.height(), step.at.y(), 1.5);
        if (step.across) {
            EXPECT_NEAR(after.left() + across * after.width(), step.at.x(), 1.5);
        }
    }

    // Without the zoom commands, Ctrl+wheel leaves the zoom alone.
    PreviewOptions fixed;
    fixed.buttons = {PreviewButton::Exit};
    PreviewWindow plain(report.preparedReport(), &report, fixed);
    plain.resize(900, 700);
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    // The same turn that zoomed to 125% above, now on a preview that offers no zoom commands.
    turnWheel(plain.pageView(), {300, 200}, 120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(plain.zoomFactor(), 1.0);
}

TEST_F(PreviewTest, ALongReportScrollsToItsLastPageBeyondAWidgetsHeight) {
    // 20,000 pages at 100% are taller than the 16,777,215 pixels a widget may be.
    prepare();
    // A reference, so the pages replaced below are the report's own and the preview shows those.
    PreparedReport& pages = report.preparedReport();
    // A copy, because assign replaces the very elements that front() refers to.
    const PreparedPage sample = pages.pages.front();
    pages.pages.assign(20000, sample);
    // The pages are otherwise identical, so this text is what tells the last one from its
    // neighbours.
    std::get<TextObject>(pages.pages.back().objects[1].content).text = "Last page";
    PreviewWindow preview(pages, &report, PreviewOptions{});
    preview.resize(900, 700);
    preview.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&preview));
    engine::ui::PageView* view = preview.pageView();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_End);
    EXPECT_EQ(preview.currentPage(), 19999);
    EXPECT_EQ(textOf(view->page()->objects[1]), "Last page");
    // The rectangle has to be right this far down as well. 16,777,215 pixels over 20,000 pages is
    // about 838 each, so positions here go past that limit once a page takes up more.
    const QRect last = view->pageRect(19999);
    EXPECT_LT(last.top(), view->viewport()->height());
    EXPECT_GT(last.bottom(), 0);
    rollWheel(view, -5); // at the end: stays there
    EXPECT_EQ(preview.currentPage(), 19999);
}

TEST_F(PreviewTest, FindVisitsEveryObjectHoldingTheTextAndWraps) {
    prepare();
    PreviewWindow preview(report.preparedReport(), &report, PreviewOptions{});
    preview.show();
    using Hit = PreviewWindow::FindHit;
    // "a" is in the title, the payee and the amount of the first copy, then in the next copy.
    const std::vector<Hit> expected{{0, 0}, {0, 1}, {0, 2}, {1, 0}};
    // Each call goes on from the hit before it: through the objects of a page first, then to the
    // next page.
    for (const Hit& hit : expected) {
        ASSERT_TRUE(preview.findNext(QStringLiteral("a"), false));
        EXPECT_EQ(preview.currentHit(), hit);
        EXPECT_EQ(preview.currentPage(), hit.page);
        // Just the current hit is marked, even though the first page holds three matches.
        EXPECT_EQ(preview.pageView()->highlights().size(), 1u);
    }

    // Through the find bar, ignoring case; the only hit is found again after wrapping.
    preview.action(Command::Find)->trigger();
    preview.findEdit()->setText(QStringLiteral("zhANG"));
    // setText does not send textEdited, which Qt keeps for typing, so the signal is sent by hand.
    emit preview.findEdit()->textEdited(preview.findEdit()->text());
    auto* next = preview.findChild<QPushButton*>(QStringLiteral("findNext"));
    ASSERT_NE(next, nullptr);
    next->click();
    EXPECT_EQ(preview.currentHit(), (Hit{2, 1}));
    next->click();
    EXPECT_EQ(preview.currentHit(), (Hit{2, 1}));

    // With case respected, "ZHANG" does not match the printed "Zhang". A failed search also has to
    // remove the mark left by the hit before it.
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
    QTest::keyClicks(preview.findEdit(), QStringLiteral("Li"));
    QTest::keyClick(preview.findEdit(), Qt::Key_Return);
    // Return runs the search, and the match for "Li" is on the second copy.
    EXPECT_EQ(preview.currentPage(), 1);

    QTest::keyClick(preview.findEdit(), Qt::Key_Escape);
    EXPECT_FALSE(findBar->isVisible());
    EXPECT_TRUE(preview.isVisible());
    EXPECT_EQ(preview.currentPage(), 1);
    // Closing the bar hides the field that had the focus. Some other widget of the preview must
    // have taken it, or there would be nothing to send the second Escape to.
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
        // Two masks separated by a semicolon; the dialog is expected to list them separated by a
        // space.
        std::string fileMask() const override { return "*.late;*.txt"; }
    };
    RegisteredExportFilter<LateExport> late;

    ModalDriver driver;
    std::vector<std::string> filters;
    // Type 1 is the plain text export, after the prepared format at 0. The name has no extension,
    // so the file becomes copies.txt.
    driver.answer(testsupport::chooseFile(folder.file("copies"), 1, &filters));
    preview.action(Command::Save)->trigger();
    engine_ui_test::expectNoDriverFailures(driver);

    const std::vector<std::string> expected{"Prepared report (*.frp)", "Plain text (test) (*.txt)",
                                            "Late text (*.late *.txt)"};
    EXPECT_EQ(filters, expected);
    const std::string written = engine_ui_test::readFile(folder.file("copies.txt"));
    // One line per object and a form feed after each page, the last one included.
    EXPECT_EQ(written, "Payment voucher\nPayee: Wang\nAmount: 12.5\n\f"
                       "Payment voucher\nPayee: Li\nAmount: 30\n\f"
                       "Payment voucher\nPayee: Zhang\nAmount: 7\n\f");
}

// What a program prints on standard output.
std::string programOutput(const QString& program, const std::vector<std::string>& arguments) {
    QStringList list;
    for (const std::string& argument : arguments)
        list << QString::fromStdString(argument);
    QProcess process;
    process.start(program, list);
    // False when the program cannot be started as well as when time runs out. The sentence
    // returned does not contain what the caller looks for, so the check fails instead of the test
    // hanging.
    if (!process.waitForFinished(30000))
        return program.toStdString() + " did not finish";
    return process.readAllStandardOutput().toStdString();
}

// The text poppler reads from a PDF file.
std::string pdfText(const std::string& path) {
    // The dash as output name sends the text to standard output. Errors come back as text too, so
    // a failing check that prints the text also shows the reason.
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"),
                    {QStringLiteral("-layout"), QString::fromStdString(path), QStringLiteral("-")});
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
    std::vector<std::string> filters;
    // The prepared report's type, after the five PDF types, is selected when the user types
    // the name.
    driver.answer(testsupport::chooseFile(folder.file("invoice.pdf"), 5, &filters));
    preview.action(Command::Save)->trigger();
    engine_ui_test::expectNoDriverFailures(driver);

    EXPECT_NE(std::find(filters.begin(), filters.end(), "PDF file (*.pdf)"), filters.end());
    // A PDF file starts with these five characters. An empty file gives an empty string here, and
    // the assertion fails cleanly.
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
        // A new driver for each pass, so answers and failures do not carry over from one type to
        // the next.
        ModalDriver driver;
        std::vector<std::string> filters;
        driver.answer(testsupport::chooseFile(folder.file(name), type, &filters));
        preview.action(Command::Save)->trigger();
        engine_ui_test::expectNoDriverFailures(driver);
        const std::vector<std::string> expected{"PDF file (*.pdf)",
                                                "PDF/A-2b for archives, tagged (*.pdf)",
                                                "Tagged PDF for screen readers (*.pdf)",
                                                "Signed PDF (*.pdf)",
                                                "Signed PDF/A-2b, tagged (*.pdf)",
                                                "Prepared report (*.frp)",
                                                "Plain text (test) (*.txt)"};
        EXPECT_EQ(filters, expected);
    }
    // The names were given without extension, and each of these types adds ".pdf".
    const std::string plain = engine_ui_test::readFile(folder.file("plain.pdf"));
    const std::string archive = engine_ui_test::readFile(folder.file("archive.pdf"));
    EXPECT_EQ(plain.find("pdfaid:part"), std::string::npos);
    // The archive type announces itself in its metadata, where the 2 is the part number in
    // PDF/A-2b. The plain and tagged files must not make that claim.
    EXPECT_NE(archive.find("<pdfaid:part>2</pdfaid:part>"), std::string::npos);
    EXPECT_NE(pdfText(folder.file("archive.pdf")).find("Payee: Zhang"), std::string::npos);
    const std::string tagged = engine_ui_test::readFile(folder.file("tagged.pdf"));
    EXPECT_EQ(tagged.find("pdfaid:part"), std::string::npos);
    // The catalog of a tagged file is compressed: poppler reads it.
    EXPECT_NE(programOutput("pdfinfo", {folder.file("tagged.pdf")}).find("Tagged:          yes"),
              std::string::npos);
    EXPECT_NE(programOutput("pdfinfo", {folder.file("plain.pdf")}).find("Tagged:          no"),
              std::string::npos);
}

// A signing key of "Preview Signer" made by openssl: signer.p12 in `folder`, password
// "s3cret".
void makeSigningKey(const engine_ui_test::TempDir& folder) {
    QProcess openssl;
    // The commands use bare file names, so the working directory decides that key, certificate and
    // signer.p12 all end up in the test's folder.
    openssl.setWorkingDirectory(QString::fromStdString(folder.file("")));
    // Run through a shell because two commands are chained: the first makes a key and a
    // self-signed certificate, the second packs both into signer.p12. The key file itself is left
    // unencrypted so that openssl does not stop to ask for a passphrase.
    openssl.start(QStringLiteral("sh"),
                  {QStringLiteral("-c"),
                   QStringLiteral("openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem "
                                  "-out cert.pem -days 30 -subj '/CN=Preview Signer' 2>/dev/null "
                                  "&& openssl pkcs12 -export -inkey key.pem -in cert.pem "
                                  "-out signer.p12 -passout pass:s3cret")});
    // Making an RSA key can take a while on a slow machine, hence the longer limit.
    ASSERT_TRUE(openssl.waitForFinished(60000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
}

// Answers the password question, noting whether its field was masked.
ModalDriver::Answer enterPassword(std::string password, bool* masked) {
    // The password is moved into the answer, which runs after this function has returned. The flag
    // is only pointed to and has to live until the answer has run.
    return [password = std::move(password), masked](QWidget* window) {
        auto* dialog = qobject_cast<QInputDialog*>(window);
        if (!dialog) {
            // Any other window is closed so that the save does not block. The flag then stays
            // false, and the caller's check on it fails.
            ModalDriver::forceClose(window);
            return;
        }
        *masked = dialog->textEchoMode() == QLineEdit::Password;
        dialog->setTextValue(QString::fromStdString(password));
        dialog->accept();
    };
}

TEST_F(PreviewTest, ASignedPdfIsSavedWithTheKeyAndMaskedPasswordAskedFor) {
    RegisteredExportFilter<PdfExport> pdf;
    makeSigningKey(folder);
    prepare();
    PreviewWindow preview(report.preparedReport(), &report, PreviewOptions{});
    preview.show();
    const struct {
        const char* name;
        const char* password;
        bool written;
    } cases[] = {{"signed.pdf", "s3cret", true}, {"wrong.pdf", "not it", false}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ModalDriver driver;
        bool masked = false;
        std::string error;
        // The answers are queued in the order the windows appear: target file, key file, password,
        // and for a wrong password the error box.
        driver.answer(testsupport::chooseFile(folder.file(test.name), 3)); // Signed PDF
        driver.answer(testsupport::chooseFile(folder.file("signer.p12")));
        driver.answer(enterPassword(test.password, &masked));
        if (!test.written)
            driver.answer(testsupport::pressMessageButton(QMessageBox::Ok, &error));
        preview.action(Command::Save)->trigger();
        engine_ui_test::expectNoDriverFailures(driver);
        EXPECT_TRUE(masked);
        // A wrong password must leave no file behind, not even an empty or unsigned one.
        EXPECT_EQ(std::filesystem::exists(folder.file(test.name)), test.written);
        if (test.written) {
            // pdfsig checks the signature from outside the engine and names the signer in the
            // certificate made above.
            const std::string check = programOutput("pdfsig", {folder.file(test.name)});
            EXPECT_NE(check.find("Signature is Valid"), std::string::npos) << check;
            EXPECT_NE(check.find("Preview Signer"), std::string::npos) << check;
        } else {
            EXPECT_NE(error.find("wrong password"), std::string::npos) << error;
            // The password typed must not be repeated in the message shown.
            EXPECT_EQ(error.find(test.password), std::string::npos) << error;
        }
    }
}

TEST(SaveTargetTest, TheTypeFollowsTheExtensionTypedAndAnUnknownOneGetsTheSelected) {
    // "*.rtf" is listed twice on purpose, at 1 and 3, so that the cases can tell the selected type
    // from the first match.
    const std::vector<ui::FileType> types{{"Prepared report", "*.frp"},
                                          {"Rich text", "*.rtf"},
                                          {"Excel", "*.xls;*.xml"},
                                          {"Other rich text", "*.rtf"},
                                          {"PDF file", "*.pdf"}};
    struct Case {
        std::string typed;
        std::size_t selected;
        std::string path;
        std::size_t type;
    };
    // An extension that some type lists keeps the path as typed. Otherwise the selected type's
    // first mask is appended, never put in place of what was typed: "archive.tar.gz" with type 4
    // becomes "archive.tar.gz.pdf", as only the last part, ".gz", is compared and no type lists
    // it.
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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    preview.zoomBox()->showPopup();
    // The list view sits inside a separate popup window, and it is that window's position that
    // counts.
    QWidget* popup = preview.zoomBox()->view()->window();
    ASSERT_TRUE(popup->isVisible());
    const int belowBox = preview.zoomBox()->mapToGlobal(QPoint(0, preview.zoomBox()->height())).y();
    // Both values are in screen coordinates. Two pixels of overlap are allowed at the edge of the
    // box.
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
    // One blank page to start with. Loading has to replace it: adding to it would give four pages
    // instead of three.
    shown.pages.emplace_back();
    // No report is passed, so loading has to work for a preview that has prepared pages alone.
    PreviewWindow other(shown, nullptr, PreviewOptions{});
    ModalDriver driver;
    driver.answer(testsupport::chooseFile(folder.file("copies.frp"), 0));
    other.action(Command::Load)->trigger();
    engine_ui_test::expectNoDriverFailures(driver);
    // Loading writes into the object the preview was given, so the whole content can be compared
    // here, not just the number of pages.
    EXPECT_EQ(shown, report.preparedReport());
    EXPECT_EQ(other.pageCount(), 3);
}

TEST_F(PreviewTest, LoadingABrokenFileShowsTheErrorAndKeepsThePages) {
    prepare();
    {
        // The inner block closes the stream, so the text is on disk before the preview reads the
        // file.
        std::ofstream out(folder.file("broken.frp"));
        out << "not a prepared report";
    }
    // A copy, since the preview works on the report's own pages and a reference would compare them
    // with themselves.
    const PreparedReport before = report.preparedReport();
    PreviewWindow preview(report.preparedReport(), &report, PreviewOptions{});
    ModalDriver driver;
    std::string message;
    driver.answer(testsupport::chooseFile(folder.file("broken.frp"), 0));
    driver.answer(testsupport::pressMessageButton(QMessageBox::Ok, &message));
    preview.action(Command::Load)->trigger();
    engine_ui_test::expectNoDriverFailures(driver);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(report.preparedReport(), before);
}

int countPdfPages(const std::string& pdf) {
    // The character after "/Page" must not be an "s", which leaves out the "/Pages" node that
    // groups the pages. A file with three pages and one such node gives 3.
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
    // The file is written by the time the print command returns, so it can be read straight away.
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
    // Nothing else in this test writes to the folder, so any entry would come from the print.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(PreviewTest, PageSetupAppliesToEveryPage) {
    prepare();
    PreviewWindow preview(report.preparedReport(), &report, PreviewOptions{});
    ModalDriver driver;
    driver.answer([](QWidget* window) {
        // The button is found by its object name; if the dialog renames it, findChild returns null
        // and the test breaks here.
        window->findChild<QAbstractButton*>(QStringLiteral("landscape"))->click();
        qobject_cast<QDialog*>(window)->accept();
    });
    preview.action(Command::PageSetup)->trigger();
    engine_ui_test::expectNoDriverFailures(driver);
    // The preview is still on its first page, yet the other two have to be turned as well.
    for (const PreparedPage& page : report.preparedReport().pages)
        EXPECT_EQ(page.setup.orientation, Orientation::Landscape);
}

// What the host's save handler does for a designer without open command: ask for a file with
// its one filter, give the name the ".frf" extension and write the report's template there.
void saveToChosenFile(Report& report) {
    platform::dialogs::FileRequest request;
    // Pairs of label and mask separated by bars. There is one pair, and filterIndex counts from 1,
    // so 1 selects it.
    request.filter = "报表文件 (*.frf)|*.frf|";
    request.filterIndex = 1;
    const platform::dialogs::FileChoice choice = platform::dialogs::saveFileDialog(request);
    // The extension is replaced, not appended: a choice of page.txt is written as page.frf. A
    // cancelled dialog writes nothing.
    if (choice.confirmed && choice.filterIndex == 1)
        report.saveToFile(std::filesystem::path(choice.fileName).replace_extension(".frf"));
}

TEST_F(PreviewTest, EditingAPreparedPageSavesItThroughAHookWithoutOpenCommand) {
    ui::DesignerHook hook;
    std::vector<bool> offersOpen;
    // Notes what the hook says about the open command at the moment of saving, which is when a
    // host would ask.
    hook.setOnSaveReport([&](Report& saving, std::string&, bool saveAs, bool&) {
        offersOpen.push_back(hook.designerOffersOpen());
        EXPECT_TRUE(saveAs); // the page editor's document is "Untitled"
        EXPECT_EQ(&saving, &report);
        if (!hook.designerOffersOpen())
            saveToChosenFile(report); // the host works on its own report, as the real one does
    });

    // The answers nest: the preview's answer opens the page editor, and the editor's answer opens
    // the file dialog. Each inner window is answered while the outer command is still waiting.
    ModalDriver driver;
    driver.answer<PreviewWindow>([&](PreviewWindow* preview) {
        preview->action(Command::NextPage)->trigger();
        preview->action(Command::EditPage)->trigger(); // the page editor, answered below
        // Reached after the editor has closed. The preview has to be on the page it was on, now
        // with the edited text.
        EXPECT_EQ(preview->currentPage(), 1);
        EXPECT_EQ(textOf(preview->pageView()->page()->objects[1]), "Payee: [changed]");
        preview->action(Command::Close)->trigger();
    });
    driver.answer<ui::DesignerWindow>([&](ui::DesignerWindow* editor) {
        EXPECT_EQ(editor->action(ui::DesignerWindow::Command::Open), nullptr);
        EXPECT_FALSE(editor->offersOpen());
        EXPECT_TRUE(editor->windowTitle().contains(QStringLiteral("Voucher, page 2")))
            << editor->windowTitle().toStdString();
        // The editor's document holds the one prepared page with its three objects, not the whole
        // report.
        ASSERT_EQ(editor->document().page().objects.size(), 3u);
        EXPECT_EQ(textOf(editor->document().page().objects[1]), "Payee: Li");
        // The property panel edits the selected object, so the payee line has to be selected
        // before its text is set.
        editor->document().setSelection({1});
        // In a template, square brackets enclose an expression. ['['] yields a literal "[", so the
        // page shows "Payee: [changed]" while the saved template keeps the longer form.
        editor->properties()->textEditor()->setPlainText(QStringLiteral("Payee: ['[']changed]"));
        editor->action(ui::DesignerWindow::Command::Save)->trigger(); // file dialog below
        editor->action(ui::DesignerWindow::Command::Close)->trigger();
    });
    driver.answer(testsupport::chooseFile(folder.file("page.txt"), 0));
    EXPECT_TRUE(ui::showReport(report, {}));
    engine_ui_test::expectNoDriverFailures(driver);

    // One entry means the handler ran once: closing after the save does not save again.
    EXPECT_EQ(offersOpen, std::vector<bool>{false});
    // Read back with the template reader, which shows that the page was saved as a template of one
    // page and not as a prepared report.
    const Template saved = readTemplateFile(folder.file("page.frf"));
    ASSERT_EQ(saved.pages.size(), 1u);
    EXPECT_EQ(textOf(saved.pages[0].objects[1]), "Payee: ['[']changed]");
    EXPECT_FALSE(std::filesystem::exists(folder.file("page.txt")));
    // The report's own template is back once the page editor has closed.
    EXPECT_EQ(report.reportTemplate(), engine_ui_test::voucherTemplate());
}

TEST_F(PreviewTest, TheDesignersPreviewOfANamelessTemplateIsNamedAfterTheDocument) {
    Template nameless = engine_ui_test::voucherTemplate();
    // With no name of its own, the template leaves the preview title to the document's "Untitled".
    nameless.name.clear();
    report.setTemplate(nameless);
    QString title;
    ModalDriver driver;
    driver.answer<ui::DesignerWindow>([&](ui::DesignerWindow* designer) {
        // Blocks until the preview is closed by the second answer; only then does the designer
        // close.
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
    // Copied before editing, to compare with the pages afterwards.
    const PreparedReport before = report.preparedReport();
    PreviewWindow preview(report.preparedReport(), &report, PreviewOptions{});
    ModalDriver driver;
    driver.answer<ui::DesignerWindow>([](ui::DesignerWindow* editor) {
        // Nothing was changed, so no question about saving may appear. It would be an unanswered
        // window and count as a driver failure.
        editor->action(ui::DesignerWindow::Command::Close)->trigger();
    });
    preview.action(Command::EditPage)->trigger();
    engine_ui_test::expectNoDriverFailures(driver);
    EXPECT_EQ(report.preparedReport(), before);
    // The report's own template has to be in place after the editor closes, even when nothing was
    // saved.
    EXPECT_EQ(report.reportTemplate(), engine_ui_test::voucherTemplate());
}

} // namespace
