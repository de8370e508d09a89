// DesignReport and PrintViewReport in process, with the real designer and preview on the
// offscreen platform, answered by a modal driver as a user would; messages are captured
// through the dialogs interface.
#include "engine/core/export_filter.h"
#include "engine/core/object_kinds.h"
#include "engine/core/template_format.h"
#include "engine/ui/designer/designer_document.h"
#include "engine/ui/designer/designer_window.h"
#include "engine/ui/designer/expression_editor.h"
#include "engine/ui/preview/preview_window.h"
#include "platform/dialogs/application.h"
#include "platform/dialogs/recording_dialogs.h"
#include "reportsvc/dorvik.h"
#include "reportsvc/library_state.h"
#include "tests/reportsvc/reportsvc_fixture.h"
#include "tests/support/modal_driver.h"
#include "tests/support/private_settings.h"

#include <QAction>
#include <QApplication>
#include <QStatusBar>
#include <QTreeWidget>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace reportsvc_test {
namespace {

namespace fs = std::filesystem;
using engine::ui::DesignerWindow;
using engine::ui::PreviewWindow;
using platform::dialogs::FileChoice;
using platform::dialogs::RecordingDialogs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::ModalDriver;

// Passed as the owner window; the tests look for it again in the handle that is set during a call
// and in the owner recorded for a message box.
constexpr std::uint32_t kHostWindow = 0x2a00017;

// Counts the progress windows shown while it lives.
class ProgressWindowCounter : public QObject {
public:
    // A filter on the application object sees the events of the other objects too, so progress
    // windows are noticed without a pointer to them. The application must exist before a counter
    // is made; SetUpTestSuite sees to that.
    ProgressWindowCounter() { qApp->installEventFilter(this); }
    ~ProgressWindowCounter() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    // A progress window is recognised by its dynamic property "closesByItself"; a widget without
    // it yields an invalid variant, which reads as false. Returning false lets the event travel
    // on, so counting does not change what is shown.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType() &&
            watched->property("closesByItself").toBool())
            ++count;
        return false;
    }
};

// The report calls block while their window is open. A test therefore queues its answers with the
// driver first and makes the call afterwards; the callback runs inside the call and has to close
// the window, or the call would not return.
class WindowCallsTest : public ::testing::Test {
protected:
    // Qt reads QT_QPA_PLATFORM when the application object is created, so the variable is set
    // before ensureApplication. The final 0 keeps a platform that is already chosen in the
    // environment. The private settings are also in place before the application starts.
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        settings_ = std::make_unique<testsupport::PrivateSettings>();
        ASSERT_NE(platform::dialogs::ensureApplication(), nullptr);
    }
    // Releases the settings when the suite ends instead of leaving them to the destruction of
    // static objects at process exit.
    static void TearDownTestSuite() { settings_.reset(); }

    // The voucher template is the first stored row, which is why later tests find it at rows()[0]
    // and a newly stored report at rows()[1]. Its text uses a plain field, a money function and a
    // date function, so one preview covers all three.
    WindowCallsTest() : database(folder.path() / "tavuzen.mdb"), use(dialogs) {
        database.addPayment("FK-1", "甲", 1234.56, "2024-03-05");
        database.addPayment("FK-2", "乙", 10, "2024-03-06");
        database.addPayment("FK-3", "丙", 0.5, "2024-03-07");
        database.addRow("fin", "voucher",
                        templateBytes("[DSREPORT.\"voucher_no\"] [MoneyToCn(DSREPORT.\"amount\")] "
                                      "[DateToEn('mmm.dd,yyyy', DSREPORT.\"paydate\")]"));
    }

    // Runs after each test. A leftover answer means that an expected window did not open, and the
    // handle must be 0 again whatever the calls returned.
    void TearDown() override {
        EXPECT_THAT(driver.failures(), IsEmpty());
        EXPECT_EQ(driver.pendingAnswers(), 0u);
        EXPECT_EQ(dorvik::applicationWindowHandle(), 0u);
    }

    // The defaults describe a call that works; a test overrides just the part it wants to go
    // wrong. The c_str() pointers stay valid because the strings behind them live at least until
    // the call has returned.
    int preview(const std::string& name, const char* sql, std::uint32_t window = kHostWindow,
                const char* password = kPassword) {
        return PrintViewReport(window, "x", "y", password, database.path().c_str(), "fin",
                               name.c_str(), sql);
    }
    // Passes null where preview passes "x" and "y", so both forms of these two arguments are
    // exercised.
    int design(const std::string& name, const char* sql, const char* password = kPassword) {
        return DesignReport(kHostWindow, nullptr, nullptr, password, database.path().c_str(), "fin",
                            name.c_str(), sql);
    }

    // Static because the application the settings serve belongs to the whole process and is not
    // made anew for each test.
    static inline std::unique_ptr<testsupport::PrivateSettings> settings_;
    // The folder is declared first and so destroyed last, after the database whose file lies in
    // it.
    testsupport::TempFolder folder;
    TemplateDatabase database;
    RecordingDialogs dialogs;
    platform::dialogs::ScopedDialogs use;
    ModalDriver driver;
};

TEST_F(WindowCallsTest, PreviewShowsOneCopyPerRowOwnedByTheHostWindow) {
    // 77 differs from both 0 and the host window, so the check in TearDown can tell a reset to 0
    // from a return to the earlier value.
    dorvik::setApplicationWindowHandle(77); // an earlier value is not restored
    // What the callback sees is copied into these locals, because the window and the registrations
    // of the call are gone by the time it returns.
    std::vector<std::string> texts;
    std::uint32_t handleDuringCall = 0;
    std::vector<std::string> filtersDuringCall;
    bool crossTabDuringCall = false;
    std::string programDuringCall;
    driver.answer<PreviewWindow>([&](PreviewWindow* window) {
        texts = preparedTexts(window->preparedReport());
        handleDuringCall = dorvik::applicationWindowHandle();
        for (const engine::ExportFilter* filter :
             engine::ExportFilterRegistry::instance().filters())
            filtersDuringCall.push_back(filter->fileMask());
        programDuringCall = platform::dialogs::programName();
        crossTabDuringCall =
            engine::ObjectKindRegistry::instance().isAvailable(engine::ObjectKind::CrossTab);
        EXPECT_NE(window->action(PreviewWindow::Command::Save), nullptr);
        EXPECT_NE(window->action(PreviewWindow::Command::PageSetup), nullptr);
        window->close();
    });
    // Created right before the call, so it counts the progress windows of this call alone.
    ProgressWindowCounter progress;
    EXPECT_EQ(preview("voucher", "SELECT * FROM payments ORDER BY voucher_no"), 0);

    // One text per payment in voucher order. Whole amounts and amounts that end in tenths close
    // with 整 (10 and 0.5), while 1234.56 goes down to the last unit and does not.
    EXPECT_THAT(texts, ElementsAre("FK-1 壹仟贰佰叁拾肆元伍角陆分 Mar.5,2024",
                                   "FK-2 壹拾元整 Mar.6,2024", "FK-3 伍角整 Mar.7,2024"));
    EXPECT_EQ(handleDuringCall, kHostWindow);
    // The thirteen, and PDF beside them.
    EXPECT_THAT(filtersDuringCall,
                ElementsAre("*.txt", "*.rtf", "*.csv", "*.htm", "*.html", "*.html", "*.xlsx",
                            "*.xls;*.xml", "*.prn", "*.rtf", "*.bmp", "*.jpg", "*.tif", "*.pdf"));
    EXPECT_EQ(programDuringCall, "Dorvik"); // the caption of boxes without a title
    // From here on the process-wide state is checked after the call: the program name, the export
    // filters and the cross-tab kind were set up for its duration and must be withdrawn again.
    EXPECT_EQ(platform::dialogs::programName(), "");
    EXPECT_TRUE(crossTabDuringCall);
    EXPECT_EQ(progress.count, 2); // prepared twice: once by Preview, once by the show
    EXPECT_TRUE(engine::ExportFilterRegistry::instance().filters().empty());
    EXPECT_FALSE(engine::ObjectKindRegistry::instance().isAvailable(engine::ObjectKind::CrossTab));
    EXPECT_THAT(dialogs.records(), IsEmpty());
}

TEST_F(WindowCallsTest, AQueryWithoutRowsPreviewsOneCopy) {
    // The engine has no current row to read fields from, so this template reads none.
    database.addRow("fin", "no fields", templateBytes("[MoneyToEn(2)]"));
    // Starts at 0, so the test also fails if no window opens.
    std::size_t pages = 0;
    driver.answer<PreviewWindow>([&](PreviewWindow* window) {
        pages = window->preparedReport().pages.size();
        window->close();
    });
    EXPECT_EQ(preview("no fields", "SELECT * FROM payments WHERE 0"), 0);
    EXPECT_EQ(pages, 1u);
}

TEST_F(WindowCallsTest, WithoutATemplatePreviewShowsNothingAndDesignStartsOnABlankPage) {
    // No answer is queued for this call because no window is expected; a template that is not
    // stored still counts as success and returns 0.
    EXPECT_EQ(preview("missing", "SELECT * FROM payments"), 0);

    // -1 cannot be a page count, so a designer that did not open is not mistaken for an empty one.
    int pages = -1;
    driver.answer<DesignerWindow>([&](DesignerWindow* window) {
        pages = window->document().pageCount();
        window->action(DesignerWindow::Command::Close)->trigger();
    });
    EXPECT_EQ(design("missing", "SELECT * FROM payments"), 0);
    EXPECT_EQ(pages, 1);
    EXPECT_THAT(dialogs.records(), IsEmpty());
}

TEST_F(WindowCallsTest, AQueryThatCannotOpenFailsWithoutAnyWindow) {
    // The cast gives the list a single element type; a bare nullptr next to string literals would
    // keep the compiler from deducing one. The texts cover a missing query, blank ones, an unknown
    // table and a statement that is no query.
    for (const char* sql : {static_cast<const char*>(nullptr), "", "   ", "SELECT * FROM nowhere",
                            "DELETE FROM payments"}) {
        // A non-zero value beforehand makes the next check meaningful: the handle has to be
        // cleared on the failure path too.
        dorvik::setApplicationWindowHandle(5);
        EXPECT_EQ(preview("voucher", sql), -1) << (sql ? sql : "null");
        EXPECT_EQ(dorvik::applicationWindowHandle(), 0u);
        EXPECT_EQ(design("voucher", sql), -1) << (sql ? sql : "null");
    }
    // With all arguments null the call already fails while connecting. That shows a message,
    // whereas the failing queries above return -1 without one.
    EXPECT_EQ(PrintViewReport(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              -1);
    database.execute("SELECT 1");            // the data survived the DELETE text
    EXPECT_THAT(dialogs.texts().size(), 1u); // the all-null call's Connect message
}

TEST_F(WindowCallsTest, AWrongPasswordShowsTheConnectErrorAndFails) {
    EXPECT_EQ(preview("voucher", "SELECT * FROM payments", kHostWindow, "wrong"), -1);
    EXPECT_EQ(design("voucher", "SELECT * FROM payments", "wrong"), -1);
    // ASSERT, because the lines below index into the list. Each of the two calls adds one message,
    // and neither opens a window.
    ASSERT_EQ(dialogs.texts().size(), 2u);
    EXPECT_THAT(dialogs.texts()[0], HasSubstr("file is encrypted or is not a database"));
    EXPECT_EQ(dialogs.records()[0].owner.nativeWindow, kHostWindow);
}

TEST_F(WindowCallsTest, AFaultyTemplateIsShownOnceAndTheCallSaysWhyNothingOpened) {
    database.addRow("fin", "faulty", templateBytes("[MoneyToCn('abc')]"));
    ::testing::internal::CaptureStderr();
    // The call returns 0 although nothing opened: a template that fails to prepare is reported to
    // the user and on standard error, not through the result.
    EXPECT_EQ(preview("faulty", "SELECT * FROM payments"), 0);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    // The first prepare's error box; the show does not prepare again to repeat it.
    ASSERT_EQ(dialogs.records().size(), 1u);
    EXPECT_EQ(dialogs.records()[0].kind, RecordingDialogs::Kind::Error);
    EXPECT_THAT(dialogs.records()[0].text, HasSubstr("abc"));
    EXPECT_THAT(errors, HasSubstr("dorvik: PrintViewReport: nothing to show: "));
    EXPECT_THAT(errors, HasSubstr("abc"));
}

// A walk over the data query that prepare leaves midway holds the file's read lock; every
// failure must let go of it, or another program's write fails with "database is locked".
TEST_F(WindowCallsTest, AFailedPrepareLetsGoOfTheDatabaseFile) {
    database.addRow("fin", "faulty", templateBytes("[MoneyToCn('abc')]")); // fails on row 1
    // Returns the outcome as text. An exception should not leave a callback that runs inside Qt's
    // event loop, and a failed write then shows its reason in the final comparison.
    const auto writeFromAnotherConnection = [this](const std::string& voucher) {
        try {
            database.addPayment(voucher, "丁", 1, "2024-03-08");
            return std::string("written");
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
    };
    // Filled across both designer sessions, so the order of its entries is the order of the steps.
    std::vector<std::string> writes;
    // First session: the stored template is faulty from the start, so opening it fails once and
    // the Preview command fails again. A write is tried after each failure, which adds FK-4 and
    // FK-5.
    driver.answer<DesignerWindow>([&](DesignerWindow* window) {
        writes.push_back(writeFromAnotherConnection("FK-4")); // after the failed open
        window->action(DesignerWindow::Command::Preview)->trigger();
        writes.push_back(writeFromAnotherConnection("FK-5")); // after a failed preview
        window->action(DesignerWindow::Command::Close)->trigger();
    });
    EXPECT_EQ(design("faulty", "SELECT * FROM payments"), 0);

    // A template that prepares: a text with an unknown column makes its preview fail.
    driver.answer<DesignerWindow>([&](DesignerWindow* window) {
        // The returned index is kept so that the same object can be repaired further down.
        const std::size_t added = window->document().insertObject(
            engine::ObjectKind::Text, [](engine::ReportObject& object) {
                std::get<engine::TextObject>(object.content).text = "[nosuchcol]";
            });
        window->action(DesignerWindow::Command::Preview)->trigger();
        writes.push_back(writeFromAnotherConnection("FK-6"));
        // The failure let go of the rows, not of the data: the next preview reads them all.
        window->document().changeObject(added, [](engine::ReportObject& object) {
            std::get<engine::TextObject>(object.content).text = "[payee]";
        });
        // Queued before the trigger, because the preview is modal: trigger() returns only after
        // that window has closed.
        driver.answer<PreviewWindow>([&](PreviewWindow* preview) {
            // One page per row: the three payments of the fixture plus FK-4, FK-5 and FK-6 make 6.
            writes.push_back(std::to_string(preview->preparedReport().pages.size()) + " pages");
            preview->close();
        });
        window->action(DesignerWindow::Command::Preview)->trigger();
        // The inserted object leaves the document modified, so closing asks whether to save. The
        // answer must be waiting before Close is triggered.
        dialogs.answer(platform::dialogs::Button::No); // closing: do not save
        window->action(DesignerWindow::Command::Close)->trigger();
    });
    EXPECT_EQ(design("voucher", "SELECT * FROM payments ORDER BY voucher_no"), 0);
    EXPECT_THAT(writes, ElementsAre("written", "written", "written", "6 pages"));
    ASSERT_EQ(dialogs.records().size(), 4u); // open, preview; preview; the save question
    EXPECT_THAT(dialogs.records()[2].text, HasSubstr("nosuchcol"));
}

TEST_F(WindowCallsTest, ACorruptTemplateShowsNothingButItsReasonIsWrittenToStandardError) {
    database.addRow("fin", "corrupt", "{ not a template");
    testing::internal::CaptureStderr();
    // Unlike a template that loads but fails to prepare, one that cannot be read brings up no
    // message box; standard error is the only place that says why.
    EXPECT_EQ(preview("corrupt", "SELECT * FROM payments"), 0); // no page: nothing shown
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_THAT(dialogs.records(), IsEmpty());
    EXPECT_THAT(errors, HasSubstr("dorvik: PrintViewReport: loading the template: "));
}

TEST_F(WindowCallsTest, SavingInTheDesignerWritesTheTemplateIntoItsRow) {
    // A copy of the stored bytes, taken before the designer overwrites the row.
    const std::string before = *database.rows()[0].rptfile;
    driver.answer<DesignerWindow>([](DesignerWindow* window) {
        window->action(DesignerWindow::Command::AddPage)->trigger();
        window->action(DesignerWindow::Command::Save)->trigger();
        window->action(DesignerWindow::Command::Close)->trigger();
    });
    EXPECT_EQ(design("voucher", "SELECT * FROM payments"), 0);
    // The page added in the designer makes two. The first page must equal the one read from the
    // old bytes, so loading and saving did not alter it.
    engine::Template saved = engine::readTemplate(*database.rows()[0].rptfile);
    EXPECT_EQ(saved.name, "voucher");
    EXPECT_EQ(saved.pages.size(), 2u);
    EXPECT_EQ(saved.pages[0], engine::readTemplate(before).pages[0]);

    // Closing without saving changes nothing.
    const std::vector<TemplateRow> rows = database.rows();
    // This session starts from the row just saved and changes nothing, so Close neither asks nor
    // writes.
    driver.answer<DesignerWindow>(
        [](DesignerWindow* window) { window->action(DesignerWindow::Command::Close)->trigger(); });
    EXPECT_EQ(design("voucher", "SELECT * FROM payments"), 0);
    EXPECT_EQ(database.rows(), rows);
    EXPECT_THAT(dialogs.records(), IsEmpty());
}

TEST_F(WindowCallsTest, AFailedSaveKeepsTheChangesMarkedSoThatClosingAsks) {
    // ts_report as a view: the template loads, but the row cannot be written.
    TemplateDatabase viewBacked(folder.path() / "view.mdb");
    // SQLite refuses to write to a view that has no trigger for it. Reading through the view still
    // works, so the designer opens normally and the failure comes with the save.
    viewBacked.execute("ALTER TABLE ts_report RENAME TO stored");
    viewBacked.execute("CREATE VIEW ts_report AS SELECT * FROM stored");
    viewBacked.execute("INSERT INTO stored (module, rptname, rptfile) VALUES (?, ?, ?)",
                       {"fin", "voucher", textBytes(templateBytes("x"))});
    bool modifiedAfterSave = false;
    // Answers are used in the order they are queued: Ok for the error box of the failed save, then
    // No for the question on closing.
    dialogs.answer(platform::dialogs::Button::Ok);
    dialogs.answer(platform::dialogs::Button::No); // closing: do not save
    driver.answer<DesignerWindow>([&](DesignerWindow* window) {
        window->action(DesignerWindow::Command::AddPage)->trigger();
        window->action(DesignerWindow::Command::Save)->trigger();
        // Read between saving and closing. If the failed save cleared the mark, Close would end
        // the session without a question and the added page would be lost unnoticed.
        modifiedAfterSave = window->document().isModified();
        window->action(DesignerWindow::Command::Close)->trigger();
    });
    testing::internal::CaptureStderr();
    // The result is still 0: a failed save is dealt with inside the designer and does not make the
    // call fail.
    EXPECT_EQ(DesignReport(kHostWindow, nullptr, nullptr, kPassword, viewBacked.path().c_str(),
                           "fin", "voucher", "SELECT * FROM payments"),
              0);
    const std::string standardError = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(modifiedAfterSave);
    EXPECT_THAT(dialogs.texts(), ElementsAre("保存报表出错!", "Save changes to \"fin/voucher\"?"));
    // The box's text is fixed; the database's reason is written beside it.
    EXPECT_THAT(standardError, HasSubstr("dorvik: DesignReport: saving the template: "));
    EXPECT_THAT(standardError, HasSubstr("cannot be changed"));
}

TEST_F(WindowCallsTest, TheDesignerNamesTheStoredReportAndSaysWhenItSaved) {
    QString title;
    QString status;
    driver.answer<DesignerWindow>([&](DesignerWindow* window) {
        // Taken before the first change. Qt keeps the [*] placeholder in the title text and
        // replaces it only in what is displayed, so the comparison below includes it.
        title = window->windowTitle();
        window->action(DesignerWindow::Command::AddPage)->trigger();
        window->action(DesignerWindow::Command::Save)->trigger();
        // Read right after Save, while the window still exists.
        status = window->statusBar()->currentMessage();
        window->action(DesignerWindow::Command::Close)->trigger();
    });
    EXPECT_EQ(design("voucher", "SELECT * FROM payments"), 0);
    EXPECT_EQ(title, QStringLiteral("Report designer - fin/voucher[*]"));
    EXPECT_EQ(status, QStringLiteral("Saved fin/voucher"));
    EXPECT_EQ(engine::readTemplate(*database.rows()[0].rptfile).pages.size(), 2u);
    EXPECT_THAT(dialogs.records(), IsEmpty()); // a plain save asks nothing
}

TEST_F(WindowCallsTest, SaveAsStoresTheReportUnderANewNameAndGoesOnThere) {
    const std::string original = *database.rows()[0].rptfile;
    // The new name has to be queued first, since Save As asks for it while its trigger is running.
    dialogs.answerText("voucher copy");
    QString title;
    driver.answer<DesignerWindow>([&](DesignerWindow* window) {
        // The page counts tell the two rows apart. The original has one page; Save As writes two
        // under the new name, and the later Save writes three. Had Save gone to the old row, the
        // comparison with the original bytes would fail.
        window->action(DesignerWindow::Command::AddPage)->trigger();
        window->action(DesignerWindow::Command::SaveAs)->trigger();
        title = window->windowTitle();
        window->action(DesignerWindow::Command::AddPage)->trigger();
        window->action(DesignerWindow::Command::Save)->trigger(); // into the new row
        window->action(DesignerWindow::Command::Close)->trigger();
    });
    EXPECT_EQ(design("voucher", "SELECT * FROM payments"), 0);
    ASSERT_EQ(database.rows().size(), 2u);
    EXPECT_EQ(*database.rows()[0].rptfile, original);
    EXPECT_EQ(database.rows()[1].module, "fin");
    EXPECT_EQ(database.rows()[1].rptname, "voucher copy");
    const engine::Template copy = engine::readTemplate(*database.rows()[1].rptfile);
    // The name inside the template follows the new row name.
    EXPECT_EQ(copy.name, "voucher copy");
    EXPECT_EQ(copy.pages.size(), 3u);
    EXPECT_EQ(title, QStringLiteral("Report designer - fin/voucher copy[*]"));
    // The name prompt is the sole message: after the last Save nothing is pending, so closing asks
    // nothing.
    ASSERT_EQ(dialogs.records().size(), 1u);
    EXPECT_EQ(dialogs.records()[0].kind, RecordingDialogs::Kind::Input);
    EXPECT_THAT(dialogs.records()[0].text, HasSubstr("\"fin\""));
}

TEST_F(WindowCallsTest, SaveAsOntoAnotherStoredReportAsksFirst) {
    database.addRow("fin", "receipt", templateBytes("receipt"));
    // Taken after the second report is added, so the comparison at the end covers both the report
    // being edited and the one that was nearly replaced.
    const std::vector<TemplateRow> rows = database.rows();
    // Three answers for two Save As commands: the first uses up the name and the No, the second
    // stops at the name prompt.
    dialogs.answerText("receipt");
    dialogs.answer(platform::dialogs::Button::No); // do not replace it
    dialogs.answerText(std::nullopt);              // a second Save As, cancelled
    bool modified = false;
    driver.answer<DesignerWindow>([&](DesignerWindow* window) {
        window->action(DesignerWindow::Command::AddPage)->trigger();
        window->action(DesignerWindow::Command::SaveAs)->trigger();
        window->action(DesignerWindow::Command::SaveAs)->trigger();
        modified = window->document().isModified();
        // The document is still modified here, and no answer is queued for the question that the
        // Close command asks in that state.
        ModalDriver::forceClose(window);
    });
    EXPECT_EQ(design("voucher", "SELECT * FROM payments"), 0);
    EXPECT_EQ(database.rows(), rows);
    EXPECT_TRUE(modified);
    // Entry 0 is the name prompt; the question about replacing comes second.
    EXPECT_THAT(dialogs.texts()[1], HasSubstr("already has a report \"receipt\""));
}

TEST_F(WindowCallsTest, TheExpressionEditorListsTheReportFunctions) {
    QStringList functions;
    driver.answer<DesignerWindow>([&](DesignerWindow* window) {
        // Queued from inside the designer's callback and before the command that opens the editor,
        // because that command does not return until the editor is closed.
        driver.answer<engine::ui::ExpressionEditor>([&](engine::ui::ExpressionEditor* editor) {
            QTreeWidgetItem* group = editor->functionTree()->topLevelItem(0);
            // Without a first group the loop is skipped and the list stays empty. The comparison
            // then fails in the ordinary way, not through a null pointer.
            for (int i = 0; group && i < group->childCount(); ++i)
                functions << group->child(i)->text(0);
            // Leaves the expression as it was, so closing the designer has no change to ask about.
            editor->reject();
        });
        // The command edits the selected object; index 0 is the text of the voucher template.
        window->document().setSelection({0});
        window->action(DesignerWindow::Command::EditExpression)->trigger();
        window->action(DesignerWindow::Command::Close)->trigger();
    });
    EXPECT_EQ(design("voucher", "SELECT * FROM payments"), 0);
    EXPECT_EQ(functions, (QStringList{"MoneyToCn(amount)", "MoneyToEn(amount)",
                                      "NumberToEn(number)", "DateToEn(format, date)"}));
}

// Save is triggered without any change, so it must write even an unmodified document when its
// report has no row yet. The new row follows the voucher's and holds the single blank page.
TEST_F(WindowCallsTest, DesigningATemplateWithoutRowStoresItForTheFirstTime) {
    driver.answer<DesignerWindow>([](DesignerWindow* window) {
        window->action(DesignerWindow::Command::Save)->trigger();
        window->action(DesignerWindow::Command::Close)->trigger();
    });
    EXPECT_EQ(design("new report", "SELECT * FROM payments"), 0);
    ASSERT_EQ(database.rows().size(), 2u);
    EXPECT_EQ(database.rows()[1].module, "fin");
    EXPECT_EQ(database.rows()[1].rptname, "new report");
    EXPECT_EQ(engine::readTemplate(*database.rows()[1].rptfile).pages.size(), 1u);
}

TEST_F(WindowCallsTest, APageEditorOpenedFromThePreviewSavesThePageToAReportFile) {
    // The name is chosen with a .txt ending although the filter offers .frf files. The ending is
    // replaced, so page one.txt becomes page one.frf.
    const fs::path chosen = folder.path() / "page one.txt";
    dialogs.answer(FileChoice{true, chosen.string(), 1});
    driver.answer<PreviewWindow>([&](PreviewWindow* preview) {
        // The page editor is a designer window opened from within the preview, so its answer is
        // queued in the preview's callback, ahead of the EditPage command.
        driver.answer<DesignerWindow>([](DesignerWindow* editor) {
            // The page editor offers no Open command; it works on the page it was given.
            EXPECT_EQ(editor->action(DesignerWindow::Command::Open), nullptr);
            editor->action(DesignerWindow::Command::SaveAs)->trigger();
            editor->action(DesignerWindow::Command::Close)->trigger();
        });
        preview->action(PreviewWindow::Command::EditPage)->trigger();
        preview->close();
    });
    // Taken before the call to show that saving a page goes to a file and leaves the stored
    // template alone.
    const std::vector<TemplateRow> rows = database.rows();
    EXPECT_EQ(preview("voucher", "SELECT * FROM payments ORDER BY voucher_no"), 0);

    const fs::path written = folder.path() / "page one.frf";
    ASSERT_TRUE(fs::exists(written));
    EXPECT_FALSE(fs::exists(chosen));
    engine::Template page = engine::readTemplateFile(written);
    EXPECT_EQ(page.pages.size(), 1u);
    // The saved page is wrapped as a prepared report so that preparedTexts can read it. Its text
    // is the finished one of the first payment, not the expressions of the template.
    EXPECT_THAT(preparedTexts(
                    engine::PreparedReport{"", {{page.pages[0].setup, page.pages[0].objects, {}}}}),
                ElementsAre(HasSubstr("FK-1 壹仟贰佰叁拾肆元伍角陆分")));
    EXPECT_EQ(database.rows(), rows); // the row is not touched
    ASSERT_EQ(dialogs.records().size(), 1u);
    EXPECT_EQ(dialogs.records()[0].file.filter, "报表文件 (*.frf)|*.frf|");
}

TEST_F(WindowCallsTest, ACallMadeWhileAnotherRunsFailsWithAMessageOnStandardError) {
    int nested = 0;
    std::string errors;
    // The callback runs while PrintViewReport is still waiting for its window, which is how a
    // second call can be made from the same thread.
    driver.answer<PreviewWindow>([&](PreviewWindow* window) {
        ::testing::internal::CaptureStderr();
        // Each refused call returns -1, so the two results add up to the -2 expected below.
        nested = ExportReport(nullptr, nullptr, kPassword, database.path().c_str(), "fin",
                              "voucher", (folder.path() / "x.frf").c_str());
        // Passes 1 as its window, so a refused call that still set the handle would show in the
        // check below.
        nested += DesignReport(1, nullptr, nullptr, kPassword, database.path().c_str(), "fin",
                               "voucher", "SELECT 1");
        errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(dorvik::applicationWindowHandle(), kHostWindow); // untouched by the refusal
        window->close();
    });
    EXPECT_EQ(preview("voucher", "SELECT * FROM payments"), 0);
    EXPECT_EQ(nested, -2);
    EXPECT_THAT(errors, HasSubstr("ExportReport: another report call is running"));
    EXPECT_THAT(errors, HasSubstr("DesignReport: another report call is running"));
    // The refusal comes before any output: the export leaves no file behind.
    EXPECT_FALSE(fs::exists(folder.path() / "x.frf"));
}

} // namespace
} // namespace reportsvc_test
