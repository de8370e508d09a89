// The entry points a host calls: prepare with the progress window and the error box, show a
// report or prepared pages, and the owner of their windows.
#include "engine/ui/common/progress_window.h"
#include "engine/ui/entry_points.h"
#include "tests/engine/ui/ui_fixture.h"
#include "tests/support/modal_driver.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace engine;
using engine::ui::PreviewWindow;
using engine::ui::ProgressWindow;
using testsupport::ModalDriver;

namespace {

// Calls the functions that prepare a report or show its pages, and checks which windows open, in
// what order, and what is left afterwards. The fixture's report prints one copy per data row,
// three in all. Some tests plant a user function in the template, so their handler runs in the
// middle of a prepare, while the progress window is up. Modal calls block, so answers are queued
// on a ModalDriver before the call and its failures are read after it. The last tests turn to the
// driver itself and let it meet windows nobody answers properly.
ProgressWindow* visibleProgressWindow() {
    // The entry points hand out no pointer to their progress window, so it is searched for among
    // the application's top-level widgets. A hidden one counts as gone.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* progress = qobject_cast<ProgressWindow*>(window);
            progress && progress->isVisible())
            return progress;
    }
    return nullptr;
}

class EntryPointTest : public ::testing::Test {
protected:
    EntryPointTest() {
        report.setTemplate(engine_ui_test::voucherTemplate());
        report.setMainDataSet(data.get());
    }

    // Adds a text that calls the user function NAME() on every copy.
    void callOnEveryCopy(const std::string& name) {
        // The name becomes a bracketed call in the text: "PROBE" gives "[PROBE()]", which is
        // evaluated anew for each copy.
        ReportObject probe{"Probe", {20, 60, 50, 8}, TextObject{"[" + name + "()]", {}, {}, {}}};
        report.reportTemplate().pages[0].objects.push_back(probe);
    }

    // Declared before the report, which gets a raw pointer to it: members are destroyed in reverse
    // order, so the data set outlives the report.
    std::unique_ptr<MemoryDataSet> data = engine_ui_test::threeRows();
    Report report;
};

// The handler runs before its copy is counted, so the three calls read the starting text, then 1,
// then 2. A label saying 3 is never seen from there.
TEST_F(EntryPointTest, TheProgressWindowCountsPagesWhilePreparing) {
    callOnEveryCopy("PROBE");
    std::vector<std::string> seen;
    report.setUserFunctionHandler([&](const std::string&, const std::string&, const std::string&,
                                      const std::string&, Value& value) {
        ProgressWindow* progress = visibleProgressWindow();
        seen.push_back(progress ? progress->pagesLabel()->text().toStdString() : "none");
        value = Value("");
    });
    ModalDriver driver; // nothing may open but the progress window
    EXPECT_EQ(ui::prepareReport(report, {}), PrepareResult::Done);
    engine_ui_test::expectNoDriverFailures(driver);
    const std::vector<std::string> expected{"Preparing report...", "Pages prepared: 1",
                                            "Pages prepared: 2"};
    EXPECT_EQ(seen, expected);
    // The window has to be gone by the time prepareReport returns, not at some later turn of the
    // event loop.
    EXPECT_EQ(visibleProgressWindow(), nullptr);
    EXPECT_EQ(report.preparedReport().pages.size(), 3u);
}

TEST_F(EntryPointTest, CancelInTheProgressWindowCancelsThePrepareAndShowsNothing) {
    callOnEveryCopy("PRESSCANCEL");
    int calls = 0;
    report.setUserFunctionHandler([&](const std::string&, const std::string&, const std::string&,
                                      const std::string&, Value& value) {
        ++calls;
        // The click arrives while the first copy is being made. Preparing has to notice it before
        // the second copy, or the count of calls would reach 3.
        if (ProgressWindow* progress = visibleProgressWindow())
            progress->cancelButton()->click();
        value = Value("");
    });
    ModalDriver driver; // a preview would be an unexpected window
    EXPECT_FALSE(ui::showReport(report, {}));
    engine_ui_test::expectNoDriverFailures(driver);
    EXPECT_EQ(calls, 1); // stopped after the first page
    // The copy already begun is dropped too: a cancelled prepare leaves no partial report behind.
    EXPECT_TRUE(report.preparedReport().pages.empty());
}

TEST_F(EntryPointTest, AnErrorInTheTemplateIsShownInTheErrorBoxAndNothingElse) {
    // No handler is set for this name, so evaluating the call fails during the prepare.
    callOnEveryCopy("NOSUCHFUNCTION");
    ModalDriver driver;
    std::string message;
    bool progressGone = false;
    driver.answer([&](QWidget* window) {
        // Looked up while the error box is still open. After showReport returns, the progress
        // window would be gone in either case and the check would prove nothing.
        progressGone = visibleProgressWindow() == nullptr;
        // pressMessageButton builds an answer, which is called at once on this window; it stores
        // the box's text and presses Ok.
        testsupport::pressMessageButton(QMessageBox::Ok, &message)(window);
    });
    EXPECT_FALSE(ui::showReport(report, {}));
    engine_ui_test::expectNoDriverFailures(driver);
    EXPECT_NE(message.find("NOSUCHFUNCTION"), std::string::npos) << message;
    EXPECT_TRUE(progressGone);
}

TEST_F(EntryPointTest, ATemplateWithoutPagesShowsNothing) {
    Report empty;
    // No answer is queued, so a window of any kind would be recorded as a failure.
    ModalDriver driver;
    EXPECT_FALSE(ui::showReport(empty, {}));
    PreparedReport none;
    EXPECT_FALSE(ui::showPrepared(none, {}));
    engine_ui_test::expectNoDriverFailures(driver);
}

TEST_F(EntryPointTest, ShowPreparedShowsThePagesWithoutPreparingAgain) {
    // Prepared on the report directly, so no progress window is involved.
    ASSERT_EQ(report.prepare(), PrepareResult::Done);
    data->addRow({Value("Zhao"), Value(1)}); // would make a fourth copy if prepared again
    ModalDriver driver;
    int pages = 0;
    driver.answer<PreviewWindow>([&](PreviewWindow* preview) {
        pages = preview->pageCount();
        // showPrepared waits for the preview to close, so the page count is set before it is
        // checked.
        preview->close();
    });
    EXPECT_TRUE(ui::showPrepared(report, {}));
    engine_ui_test::expectNoDriverFailures(driver);
    EXPECT_EQ(pages, 3);
}

TEST_F(EntryPointTest, TheOwnerWidgetParentsTheWindows) {
    QWidget host;
    host.show();
    ModalDriver driver;
    QWidget* parent = nullptr;
    driver.answer<PreviewWindow>([&](PreviewWindow* preview) {
        // Read while the preview exists. Afterwards the pointer is only compared with the host's
        // address.
        parent = preview->parentWidget();
        preview->close();
    });
    EXPECT_TRUE(ui::showReport(report, ui::ownerWidget(&host)));
    engine_ui_test::expectNoDriverFailures(driver);
    EXPECT_EQ(parent, &host);
}

TEST_F(EntryPointTest, ANativeOwnerThePlatformCannotWrapLeavesTheWindowUnowned) {
    ModalDriver driver;
    bool shown = false;
    driver.answer<PreviewWindow>([&](PreviewWindow* preview) {
        shown = preview->isVisible() && preview->parentWidget() == nullptr;
        preview->close();
    });
    // The widget member is null, so the native handle alone names an owner. Failing to wrap it
    // must cost the parent, not the preview.
    EXPECT_TRUE(ui::showReport(report, ui::Owner{nullptr, 0x2a00007u}));
    engine_ui_test::expectNoDriverFailures(driver);
    EXPECT_TRUE(shown);
}

TEST(ModalDriverTest, AnUnexpectedWindowIsClosedAndReported) {
    ModalDriver driver;
    QMessageBox box(QMessageBox::Information, QStringLiteral("Surprise"), QStringLiteral("?"));
    box.exec(); // returns because the driver closes it
    // Asserted, not expected, because the next line indexes the first failure.
    ASSERT_EQ(driver.failures().size(), 1u);
    EXPECT_NE(driver.failures()[0].find("Surprise"), std::string::npos);
}

TEST(ModalDriverTest, AWindowOfTheWrongClassIsClosedAndReported) {
    ModalDriver driver;
    bool answered = false;
    // The answer is bound to a window class. A message box does not match it, so the function is
    // never run and the mismatch counts as the one failure.
    driver.answer<PreviewWindow>([&](PreviewWindow*) { answered = true; });
    QMessageBox box(QMessageBox::Information, QStringLiteral("Not a preview"), QStringLiteral("?"));
    box.exec();
    EXPECT_FALSE(answered);
    ASSERT_EQ(driver.failures().size(), 1u);
}

TEST(ModalDriverTest, AWindowLeftOpenIsClosedWhenThePatienceRunsOut) {
    // A short patience, since the answer below takes the window but leaves it open and exec can
    // end only when the time is up.
    ModalDriver driver(std::chrono::milliseconds(200));
    driver.answer([](QWidget*) {}); // answers nothing
    QMessageBox box(QMessageBox::Information, QStringLiteral("Ignored"), QStringLiteral("?"));
    box.exec();
    ASSERT_EQ(driver.failures().size(), 1u);
    EXPECT_NE(driver.failures()[0].find("patience"), std::string::npos);
}

} // namespace
