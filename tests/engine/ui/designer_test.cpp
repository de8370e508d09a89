// The designer window: commands, mouse and keys, the property panel and the field list, and
// the save and close behaviour with and without a designer hook.
#include "engine/core/template_format.h"
#include "engine/ui/designer/design_canvas.h"
#include "engine/ui/designer/designer_document.h"
#include "engine/ui/designer/designer_hook.h"
#include "engine/ui/designer/designer_window.h"
#include "engine/ui/designer/expression_check.h"
#include "engine/ui/designer/field_list.h"
#include "engine/ui/designer/property_panel.h"
#include "engine/ui/entry_points.h"
#include "tests/engine/ui/ui_fixture.h"
#include "tests/support/modal_driver.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabBar>
#include <fstream>
#include <gtest/gtest.h>

using namespace engine;
using engine::ui::DesignerHook;
using engine::ui::DesignerOptions;
using engine::ui::DesignerWindow;
using engine_ui_test::textOf;
using testsupport::ModalDriver;
using Command = DesignerWindow::Command;

namespace {

// What a save handler received.
struct SaveCall {
    std::string reportName;
    bool saveAs = false;
    // The flag as it stood on entry, copied before a handler can change it. The tests expect true
    // here: a save counts as done unless the handler clears the flag.
    bool saved = false;
    // Read from the hook while the save event is running, because the answer is different once the
    // event is over.
    bool designerOffersOpen = false;
    // A copy of the template at the moment of the save, so later edits in the designer cannot
    // change what a test compares. Handlers whose tests do not look at it store an empty one.
    Template content;
};

// Holds a report with the voucher template and three data rows, plus a hook whose handler records
// its arguments in calls. GoogleTest builds a new fixture for each test, so nothing carries over.
// A test that needs other behaviour from the handler sets its own one over this default.
class DesignerTest : public ::testing::Test {
protected:
    DesignerTest() {
        report.setTemplate(engine_ui_test::voucherTemplate());
        report.setMainDataSet(data.get());
        // The handler changes neither name nor saved, which stands for a save that worked under
        // the name it was given. It captures this, so it may only run while the fixture is alive.
        hook.setOnSaveReport([this](Report& saving, std::string& name, bool saveAs, bool& saved) {
            calls.push_back(
                {name, saveAs, saved, hook.designerOffersOpen(), saving.reportTemplate()});
        });
    }

    engine_ui_test::AllKinds kinds;
    // Declared before report, which gets the bare pointer from data.get(). Members are destroyed
    // in reverse order, so the report goes first and never outlives the rows it points to.
    std::unique_ptr<MemoryDataSet> data = engine_ui_test::threeRows();
    Report report;
    // Only one hook can exist at a time, so a test on this fixture cannot create a second one. It
    // also exists in the tests that pass a null hook to ui::design.
    DesignerHook hook;
    std::vector<SaveCall> calls;
};

// Delivers a key press straight to the widget and returns once it has been handled, so the caller
// can check the result on the next line. No release is sent. The event can live on the stack
// because sendEvent does not take ownership.
void sendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
}

// The point is in the target's own coordinates. The last parameter is the set of buttons held
// after the event, as Qt defines it: a press and a dragging move pass LeftButton, a release passes
// NoButton.
void sendMouse(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

TEST_F(DesignerTest, EditAndSaveRaisesTheHookAsSaveAsWhileUntitled) {
    ModalDriver driver;
    // ui::design blocks until the window closes, so the steps have to be queued with the driver
    // beforehand. The driver runs them once the designer is open, and they must end by closing it,
    // or the call below would not return.
    driver.answer<DesignerWindow>([&](DesignerWindow* designer) {
        EXPECT_EQ(designer->documentName(), "Untitled");
        EXPECT_NE(designer->action(Command::Open), nullptr);
        EXPECT_FALSE(designer->isModified());
        // Every registered kind can be inserted.
        for (int kind = 0; kind < kObjectKindCount; ++kind)
            EXPECT_NE(designer->insertAction(static_cast<ObjectKind>(kind)), nullptr) << kind;

        // The new object is appended behind the template's three and becomes the selected one,
        // which is why the property panel offers its text editor next.
        engine_ui_test::placeObject(*designer, ObjectKind::Text, 30, 80);
        QPlainTextEdit* text = designer->properties()->textEditor();
        ASSERT_NE(text, nullptr);
        text->setPlainText(QStringLiteral("Total: "));
        // setPlainText leaves the cursor at the start, and the field goes in at the cursor.
        // Without this move the text would begin with the field instead of ending with it.
        text->moveCursor(QTextCursor::End);
        QListWidget* fields = designer->fieldList();
        ASSERT_EQ(fields->count(), 2);
        fields->setCurrentRow(1); // amount
        // Takes the row chosen in the field list and writes it into the text being edited, in the
        // quoted form checked below: [DSREPORT."amount"].
        designer->action(Command::InsertField)->trigger();
        auto* bold = qobject_cast<QCheckBox*>(designer->properties()->editor("bold"));
        ASSERT_NE(bold, nullptr);
        bold->setChecked(true);
        EXPECT_TRUE(designer->isModified());
        EXPECT_TRUE(designer->windowTitle().contains(QStringLiteral("Untitled")));

        designer->action(Command::Save)->trigger();
        EXPECT_FALSE(designer->isModified());
        designer->action(Command::Close)->trigger(); // nothing unsaved: closes without asking
    });
    ui::design(report, &hook, {});
    engine_ui_test::expectNoDriverFailures(driver);

    // Checked after ui::design has returned. One call means that closing did not save a second
    // time.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].reportName, "Untitled");
    EXPECT_TRUE(calls[0].saveAs);
    EXPECT_TRUE(calls[0].saved);
    EXPECT_TRUE(calls[0].designerOffersOpen);
    const auto& objects = calls[0].content.pages.at(0).objects;
    ASSERT_EQ(objects.size(), 4u);
    // The template already holds Title, Memo1 and Memo2, so the next free memo name is Memo3.
    EXPECT_EQ(objects[3].name, "Memo3");
    EXPECT_EQ(textOf(objects[3]), "Total: [DSREPORT.\"amount\"]");
    EXPECT_TRUE(std::get<TextObject>(objects[3].content).style.font.bold);
    EXPECT_FALSE(hook.designerOffersOpen()); // only while the event runs
}

TEST_F(DesignerTest, ABrokenExpressionIsNamedBeforeTheSaveAndTheUserDecides) {
    ModalDriver driver;
    std::string warning;
    // Filled inside the window and compared after it has closed: still modified after the refused
    // save, clean after the accepted one.
    std::vector<bool> modifiedAfterSaves;
    std::vector<std::size_t> selectedAfterRefusal;
    driver.answer<DesignerWindow>([&](DesignerWindow* designer) {
        designer->document().setSelection({2});
        // Two brackets open and one closes, so the outer one has no end. The message gives its
        // place counted from 1: "Date: " takes positions 1 to 6, and the bracket is at 7.
        designer->properties()->textEditor()->setPlainText(
            QStringLiteral("Date: [DateToEn('mmm.dd,yyyy', [paydate]"));
        // Clears the selection so that finding object 2 selected later can only be the work of the
        // refused save.
        designer->document().setSelection({});
        designer->action(Command::Save)->trigger(); // the question, answered No
        modifiedAfterSaves.push_back(designer->isModified());
        selectedAfterRefusal = designer->document().selection();
        designer->action(Command::Save)->trigger(); // answered Yes
        modifiedAfterSaves.push_back(designer->isModified());
        // The second save left nothing modified, so closing asks no question and needs no third
        // answer.
        designer->action(Command::Close)->trigger();
    });
    // Answers are used in the order they are queued: No for the first save, Yes for the second.
    // Swapping the two lines would turn the expectations around.
    driver.answer(testsupport::pressMessageButton(QMessageBox::No, &warning));
    driver.answer(testsupport::pressMessageButton(QMessageBox::Yes));
    ui::design(report, &hook, {});
    engine_ui_test::expectNoDriverFailures(driver);
    EXPECT_NE(warning.find("Memo2 (page 1): syntax error in text: \"[\" at position 7"),
              std::string::npos)
        << warning;
    EXPECT_NE(warning.find("Save anyway?"), std::string::npos);
    EXPECT_EQ(modifiedAfterSaves, (std::vector<bool>{true, false}));
    EXPECT_EQ(selectedAfterRefusal, std::vector<std::size_t>{2}); // shown, ready to mend
    // Two saves were triggered but the handler ran once: the question comes before the hook, and
    // No stops the save there.
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(DesignerTest, AnUnknownColumnIsNamedBeforeTheSaveAsPrepareNamesIt) {
    ModalDriver driver;
    std::string warning;
    driver.answer<DesignerWindow>([&](DesignerWindow* designer) {
        designer->document().setSelection({2});
        // The brackets are balanced, so the syntax is fine and the column name is the only thing
        // left to complain about.
        designer->properties()->textEditor()->setPlainText(QStringLiteral("Debit: [debit]"));
        designer->document().setSelection({});
        designer->action(Command::Save)->trigger(); // answered Yes
        designer->action(Command::Close)->trigger();
    });
    driver.answer(testsupport::pressMessageButton(QMessageBox::Yes, &warning));
    ui::design(report, &hook, {});
    engine_ui_test::expectNoDriverFailures(driver);
    // One string is used for both checks, the designer's warning and the error from prepare(), so
    // the test fails if the two wordings drift apart.
    const std::string mistake =
        "unknown variable or column debit: data set DSREPORT has no column \"debit\"";
    EXPECT_NE(warning.find("Memo2 (page 1): " + mistake), std::string::npos) << warning;
    ASSERT_EQ(calls.size(), 1u);

    // The preview's error names the same mistake in the same words (and the row).
    Report saved;
    // Builds a fresh report from what the handler received, over the same rows, so the error comes
    // from the saved content and not from the designer's state.
    saved.setTemplate(calls[0].content);
    saved.setMainDataSet(data.get());
    EXPECT_EQ(saved.prepare(), PrepareResult::Failed);
    // rfind with start 0 can only match at the beginning, so a result of 0 means the error starts
    // with the object and its page.
    EXPECT_EQ(saved.lastError().rfind("Memo2 (page 1)", 0), 0u) << saved.lastError();
    EXPECT_NE(saved.lastError().find(mistake), std::string::npos) << saved.lastError();
}

// The check of every expression before a save, over the columns the designer knows.
TEST(ExpressionProblems, UnknownColumnsAreNamedWhereTheColumnsAreKnown) {
    auto text = [](std::string name, std::string content) {
        TextObject object;
        object.text = std::move(content);
        return ReportObject{std::move(name), {0, 0, 40, 5}, object};
    };
    // Wraps the bands in a template with a single page, which is why all the expected messages say
    // page 1.
    auto page = [&](std::vector<Band> bands) {
        Template report;
        Page made;
        made.bands = std::move(bands);
        report.pages.push_back(std::move(made));
        return report;
    };
    // Makes a band with one text object that is called Memo1 in every case, so the messages differ
    // by band name. Only detail bands get a query, as they read rows of their own.
    auto band = [&](BandKind kind, std::string name, std::string content) {
        Band made;
        made.kind = kind;
        made.name = std::move(name);
        made.objects.push_back(text("Memo1", std::move(content)));
        if (kind == BandKind::DetailData)
            made.query = "SELECT qty FROM lines WHERE voucher = :id";
        return made;
    };
    // The main data set and its columns, then the detail band Lines with its column. The variable
    // test is left unset, so a bare name such as [debit] is not judged with this set.
    const ui::KnownColumns known{"DSREPORT", {"id", "amount"}, {{"Lines", {"qty"}, ""}}, {}};
    // The same, but with no columns listed for Lines. Names that might belong to that query must
    // then pass without a message, since nothing can be proved wrong.
    const ui::KnownColumns unknownQuery{
        "DSREPORT", {"id", "amount"}, {{"Lines", {}, "no table"}}, {}};
    ui::KnownColumns withVariables = known;
    // With this test set, bare names can be judged. In "Operator & ' ' & amount & debit" the first
    // is a variable and the second a column, so only debit is reported.
    withVariables.isVariable = [](std::string_view name) { return name == "Operator"; };
    // One row of the table: a template, what is known about the columns, and the one message
    // expected. The text in what is printed on failure to tell the rows apart.
    struct Case {
        const char* what;
        Template report;
        ui::KnownColumns known;
        std::string problem; // "" for none
    } cases[] = {
        {"a known column", page({band(BandKind::MasterData, "Data", "[amount]")}), known, ""},
        {"[column] in a data band (as a part [[debit]]; [debit] is a bare name)",
         page({band(BandKind::MasterData, "Data", "x [[debit]]")}), known,
         "Memo1 in Data (page 1): data set DSREPORT has no column \"debit\""},
        {"DSREPORT.\"column\", any letter case of the data set",
         page({band(BandKind::MasterData, "Data", "[dsreport.\"debit\"]")}), known,
         "Memo1 in Data (page 1): data set DSREPORT has no column \"debit\""},
        {"a group condition",
         [&] {
             // The condition has to be set after band() has made the header, hence the lambda that
             // is called on the spot. The texts are empty, so the condition is the only possible
             // source of a problem, and the message names the band without an object.
             Band header = band(BandKind::GroupHeader, "Group", "");
             header.condition = "[acount]";
             return page({header, band(BandKind::MasterData, "Data", "")});
         }(),
         known, "Group (page 1): data set DSREPORT has no column \"acount\""},
        {"a detail band reads its query's columns, then the master's",
         page({band(BandKind::MasterData, "Data", ""),
               band(BandKind::DetailData, "Lines", "[qty] [amount] [Lines.\"qty\"]")}),
         known, ""},
        {"and names both when neither has it",
         page({band(BandKind::MasterData, "Data", ""),
               band(BandKind::DetailData, "Lines", "[[price]]")}),
         known,
         "Memo1 in Lines (page 1): data set Lines has no column \"price\", nor has data set "
         "DSREPORT"},
        {"its child reads the same rows",
         page({band(BandKind::MasterData, "Data", ""), band(BandKind::DetailData, "Lines", ""),
               band(BandKind::Child, "More", "[qty]")}),
         known, ""},
        {"a detail band's rows by name elsewhere",
         page({band(BandKind::MasterData, "Data", ""), band(BandKind::DetailData, "Lines", ""),
               band(BandKind::ReportSummary, "Sum", "[SUM(Lines.\"price\")]")}),
         known, "Memo1 in Sum (page 1): data set Lines has no column \"price\""},
        {"a query whose columns are unknown: nothing said",
         page({band(BandKind::MasterData, "Data", ""),
               band(BandKind::DetailData, "Lines", "[price] [Lines.\"price\"]")}),
         unknownQuery, ""},
        {"no data set open: nothing said",
         page({band(BandKind::MasterData, "Data", "[debit] [DSREPORT.\"debit\"]")}),
         {},
         ""},
        {"another data set: not known, nothing said",
         page({band(BandKind::MasterData, "Data", "[Rates.\"debit\"]")}), known, ""},
        {"bare names when the variables are not known: nothing said",
         page({band(BandKind::MasterData, "Data", "[Operator & ' ' & amount & debit]")}), known,
         ""},
        {"bare names that are neither variables nor columns",
         page({band(BandKind::MasterData, "Data", "[Operator & ' ' & amount & debit]")}),
         withVariables,
         "Memo1 in Data (page 1): unknown variable or column debit: data set "
         "DSREPORT has no column \"debit\""},
        {"a syntax error comes first", page({band(BandKind::MasterData, "Data", "[debit + ]")}),
         known,
         "Memo1 in Data (page 1): syntax error in expression \"debit + \" at position 9: "
         "expected a value, found end of expression"},
    };
    // The last row shows how positions count at the end of an expression: "debit + " has eight
    // characters, so the missing value is reported at 9, one past the last.
    for (const Case& c : cases) {
        const auto problems = ui::findExpressionProblems(c.report, c.known);
        if (c.problem.empty()) {
            // The streamed part is evaluated only when the check fails. At that point the list is
            // not empty, so front() is valid.
            EXPECT_TRUE(problems.empty()) << c.what << ": " << problems.front().describe();
        } else {
            // Must stop the test when the count is wrong, because the next line reads the first
            // element. It also makes sure that one mistake is not reported twice.
            ASSERT_EQ(problems.size(), 1u) << c.what;
            EXPECT_EQ(problems[0].describe(), c.problem) << c.what;
        }
    }
}

TEST_F(DesignerTest, ANamedDocumentSavesUnderItsNameAndSaysSo) {
    ui::DesignerOptions options;
    // This overload takes the hook inside the options, together with the name the document starts
    // with.
    options.hook = &hook;
    options.documentName = "sales/invoice";
    ModalDriver driver;
    QString title;
    QString status;
    driver.answer<DesignerWindow>([&](DesignerWindow* designer) {
        title = designer->windowTitle();
        engine_ui_test::placeObject(*designer, ObjectKind::Line, 30, 80);
        designer->action(Command::Save)->trigger();
        // Read right after the save and before the window closes, while the message is still
        // showing.
        status = designer->statusBar()->currentMessage();
        designer->action(Command::Close)->trigger();
    });
    ui::design(report, options, {});
    engine_ui_test::expectNoDriverFailures(driver);
    // The [*] is Qt's placeholder for the modified mark. windowTitle() returns the text with the
    // placeholder still in it, whether or not there are changes.
    EXPECT_EQ(title, QStringLiteral("Report designer - sales/invoice[*]"));
    ASSERT_EQ(calls.size(), 1u);
    // The document came with a name, so Save is a plain save and the handler is not asked to find
    // a new one.
    EXPECT_FALSE(calls[0].saveAs);
    EXPECT_EQ(calls[0].reportName, "sales/invoice");
    EXPECT_EQ(status, QStringLiteral("Saved sales/invoice"));
}

TEST_F(DesignerTest, AHandlerThatReportsNoSaveKeepsTheChangesMarked) {
    // Replaces the fixture's handler. It records the flag first and clears it afterwards, so the
    // recorded value is still the one that was passed in.
    hook.setOnSaveReport([this](Report&, std::string& name, bool saveAs, bool& saved) {
        calls.push_back({name, saveAs, saved, hook.designerOffersOpen(), {}});
        saved = false; // the user cancelled the handler's own question
    });
    ModalDriver driver;
    bool modified = false;
    QString status;
    driver.answer<DesignerWindow>([&](DesignerWindow* designer) {
        engine_ui_test::placeObject(*designer, ObjectKind::Line, 30, 80);
        designer->action(Command::SaveAs)->trigger();
        modified = designer->isModified();
        status = designer->statusBar()->currentMessage();
        // The changes are still unsaved, so the Close command would ask about them and no answer
        // is queued. forceClose ends the window without that question.
        ModalDriver::forceClose(designer);
    });
    ui::design(report, &hook, {});
    engine_ui_test::expectNoDriverFailures(driver);
    EXPECT_TRUE(modified);
    EXPECT_EQ(status, QStringLiteral("Not saved"));
}

TEST_F(DesignerTest, SaveAfterTheHookNamedTheDocumentIsAPlainSave) {
    hook.setOnSaveReport([this](Report&, std::string& name, bool saveAs, bool& saved) {
        calls.push_back({name, saveAs, saved, hook.designerOffersOpen(), {}});
        // The name is passed by reference, and the designer takes over what the handler leaves in
        // it. From then on the document counts as named.
        name = "Stored voucher";
    });
    ModalDriver driver;
    driver.answer<DesignerWindow>([&](DesignerWindow* designer) {
        // Nothing has been changed in this test, yet each command reaches the handler: saving does
        // not depend on the modified mark.
        designer->action(Command::Save)->trigger();
        EXPECT_EQ(designer->documentName(), "Stored voucher");
        designer->action(Command::Save)->trigger();
        // Save As passes saveAs as true even for a document that has a name. That is the only
        // difference from the plain save before it.
        designer->action(Command::SaveAs)->trigger();
        designer->action(Command::Close)->trigger();
    });
    ui::design(report, &hook, {});
    engine_ui_test::expectNoDriverFailures(driver);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].saveAs);
    EXPECT_EQ(calls[1].reportName, "Stored voucher");
    EXPECT_FALSE(calls[1].saveAs);
    EXPECT_TRUE(calls[2].saveAs);
}

// What one answer to the closing question should lead to: how many times the save handler runs,
// and whether the window is still there.
struct CloseCase {
    QMessageBox::StandardButton answer;
    std::size_t saves;
    bool stillOpenAfterAnswer;
};

// Joins the recording hook of DesignerTest with a CloseCase parameter, so one test body covers all
// the answers.
class CloseWithChangesTest : public DesignerTest,
                             public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseWithChangesTest, AsksWhetherToSave) {
    const CloseCase& expected = GetParam();
    ModalDriver driver;
    std::string question;
    bool openAfterAnswer = false;
    driver.answer<DesignerWindow>([&](DesignerWindow* designer) {
        engine_ui_test::placeObject(*designer, ObjectKind::Line, 30, 80);
        designer->action(Command::Close)->trigger(); // the question is answered below
        // The trigger above returns only after the question has been answered, so visibility now
        // tells whether the close went through.
        openAfterAnswer = designer->isVisible();
        // After Cancel the window stays open and ui::design would go on waiting. The other answers
        // have closed it already.
        if (openAfterAnswer)
            ModalDriver::forceClose(designer);
    });
    driver.answer(testsupport::pressMessageButton(expected.answer, &question));
    ui::design(report, &hook, {});
    engine_ui_test::expectNoDriverFailures(driver);
    EXPECT_EQ(question, "Save changes to \"Untitled\"?");
    EXPECT_EQ(calls.size(), expected.saves);
    EXPECT_EQ(openAfterAnswer, expected.stillOpenAfterAnswer);
}

// Yes saves once and closes, No closes without a save, and Cancel does neither.
INSTANTIATE_TEST_SUITE_P(Answers, CloseWithChangesTest,
                         ::testing::Values(CloseCase{QMessageBox::Yes, 1, false},
                                           CloseCase{QMessageBox::No, 0, false},
                                           CloseCase{QMessageBox::Cancel, 0, true}));

TEST_F(DesignerTest, AFailedSaveInTheHandlerStillCountsAsSaved) {
    // As the host does when writing the database row fails: a message, flags left alone.
    hook.setOnSaveReport([this](Report&, std::string& name, bool saveAs, bool& saved) {
        calls.push_back({name, saveAs, saved, hook.designerOffersOpen(), {}});
        platform::dialogs::showMessage("保存报表出错!");
    });
    ModalDriver driver;
    std::string message;
    driver.answer<DesignerWindow>([&](DesignerWindow* designer) {
        engine_ui_test::placeObject(*designer, ObjectKind::Text, 30, 80);
        // Closing asks first, then saves through the handler, which shows its own message. The
        // window still closes after that, so no forced close is needed here.
        designer->action(Command::Close)->trigger();
    });
    // Two boxes appear in this order: the question about saving, then the handler's message. The
    // answers have to be queued the same way round.
    driver.answer(testsupport::pressMessageButton(QMessageBox::Yes));
    driver.answer(testsupport::pressMessageButton(QMessageBox::Ok, &message));
    ui::design(report, &hook, {});
    engine_ui_test::expectNoDriverFailures(driver);
    EXPECT_EQ(message, "保存报表出错!");
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(DesignerTest, AnExceptionFromTheHandlerIsShownAndKeepsTheChanges) {
    // The designer must catch what the handler throws, show its text in a message box and leave
    // the document modified. The exception does not pass out of the Save command.
    hook.setOnSaveReport(
        [](Report&, std::string&, bool, bool&) { throw Error(ErrorKind::Io, "disk full"); });
    ModalDriver driver;
    std::string message;
    bool modifiedAfterSave = false;
    driver.answer<DesignerWindow>([&](DesignerWindow* designer) {
        engine_ui_test::placeObject(*designer, ObjectKind::Text, 30, 80);
        designer->action(Command::Save)->trigger();
        modifiedAfterSave = designer->isModified();
        // The failed save left the changes marked, so an ordinary close would bring up a question
        // for which no answer is queued.
        ModalDriver::forceClose(designer);
    });
    driver.answer(testsupport::pressMessageButton(QMessageBox::Ok, &message));
    ui::design(report, &hook, {});
    engine_ui_test::expectNoDriverFailures(driver);
    EXPECT_EQ(message, "disk full");
    EXPECT_TRUE(modifiedAfterSave);
}

TEST_F(DesignerTest, WithoutAHookSaveAsWritesATemplateFileAndSaveReusesIt) {
    engine_ui_test::TempDir folder;
    const std::string chosen = folder.file("voucher"); // the extension is added
    ModalDriver driver;
    std::vector<std::string> filters;
    driver.answer<DesignerWindow>([&](DesignerWindow* designer) {
        engine_ui_test::placeObject(*designer, ObjectKind::Shape, 30, 80);
        designer->action(Command::Save)->trigger(); // Untitled: asks for a file
        EXPECT_EQ(designer->documentName(), chosen + ".frf");
        EXPECT_FALSE(designer->isModified());
        // A second change after the first save, so that the file read back at the end shows
        // whether the second save wrote to it.
        engine_ui_test::placeObject(*designer, ObjectKind::Line, 30, 110);
        designer->action(Command::Save)->trigger(); // named now: no dialog
        designer->action(Command::Close)->trigger();
    });
    // One file answer serves two saves. The second save must reuse the chosen name, since a second
    // file dialog would have no answer.
    driver.answer(testsupport::chooseFile(chosen, 0, &filters));
    // The null pointer is what selects saving to files. The fixture's hook still exists but is not
    // handed over.
    ui::design(report, nullptr, {});
    engine_ui_test::expectNoDriverFailures(driver);
    EXPECT_EQ(filters, std::vector<std::string>{"Report files (*.frf)"});
    const Template written = readTemplateFile(chosen + ".frf");
    EXPECT_EQ(written, report.reportTemplate());
    // The three objects of the voucher template plus the shape and the line. A file from the first
    // save alone would hold four.
    EXPECT_EQ(written.pages.at(0).objects.size(), 5u);
}

TEST_F(DesignerTest, OpenLoadsATemplateFileIntoTheFirstDesigner) {
    engine_ui_test::TempDir folder;
    Template other = engine_ui_test::voucherTemplate();
    // The new name and the extra page make this template differ from the one already in the
    // report, so a load that did nothing would be noticed.
    other.name = "Other";
    other.pages.push_back(Page{});
    writeTemplateFile(other, folder.file("other.frf"));

    ModalDriver driver;
    driver.answer<DesignerWindow>([&](DesignerWindow* designer) {
        designer->action(Command::Open)->trigger();
        EXPECT_EQ(designer->documentName(), folder.file("other.frf"));
        EXPECT_EQ(designer->pageTabs()->count(), 2);
        EXPECT_FALSE(designer->isModified());
        // Loading a file is not an undo step: the document starts out clean, with nothing before
        // it to go back to.
        EXPECT_FALSE(designer->action(Command::Undo)->isEnabled());
        designer->action(Command::Close)->trigger();
    });
    driver.answer(testsupport::chooseFile(folder.file("other.frf")));
    ui::design(report, &hook, {});
    engine_ui_test::expectNoDriverFailures(driver);
    // The report holds the loaded template after the window has closed, although no save took
    // place.
    EXPECT_EQ(report.reportTemplate(), other);
}

TEST_F(DesignerTest, OpeningACorruptFileShowsTheErrorAndKeepsTheTemplate) {
    engine_ui_test::TempDir folder;
    {
        // The inner block closes the stream, which writes the content out to disk before the
        // designer reads the file.
        std::ofstream out(folder.file("broken.frf"));
        // Well-formed JSON with a format entry, so the file is turned down for what it says and
        // not for broken syntax.
        out << "{\"format\": \"something else\"}";
    }
    ModalDriver driver;
    std::string message;
    driver.answer<DesignerWindow>([&](DesignerWindow* designer) {
        designer->action(Command::Open)->trigger();
        EXPECT_EQ(designer->documentName(), "Untitled");
        designer->action(Command::Close)->trigger();
    });
    // The file dialog comes first, and the error box follows once reading has failed.
    driver.answer(testsupport::chooseFile(folder.file("broken.frf")));
    driver.answer(testsupport::pressMessageButton(QMessageBox::Ok, &message));
    ui::design(report, &hook, {});
    engine_ui_test::expectNoDriverFailures(driver);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(report.reportTemplate(), engine_ui_test::voucherTemplate());
}

TEST_F(DesignerTest, ATemplateWithoutPageOpensOnOneBlankPage) {
    // A report of its own instead of the fixture's, because that one already has a page.
    Report empty;
    ModalDriver driver;
    driver.answer<DesignerWindow>([&](DesignerWindow* designer) {
        EXPECT_EQ(designer->pageTabs()->count(), 1);
        EXPECT_FALSE(designer->isModified());
        designer->action(Command::Close)->trigger();
    });
    ui::design(empty, nullptr, {});
    engine_ui_test::expectNoDriverFailures(driver);
    // The blank page ends up in the report itself, even though the designer does not count it as a
    // change.
    EXPECT_EQ(empty.reportTemplate().pages.size(), 1u);
}

// Widget-level tests on a designer that is shown without a modal loop.
class DesignerWidgetTest : public engine_ui_test::ShownDesignerTest {};

TEST_F(DesignerWidgetTest, MouseSelectsAndDragsOnTheGrid) {
    // Memo1 lies at 20,35 80x8: press inside it and drag by about 10 x 5 mm.
    sendMouse(canvas, QEvent::MouseButtonPress, pointAt(30, 38), Qt::LeftButton);
    EXPECT_EQ(designer->document().selection(), std::vector<std::size_t>{1});
    sendMouse(canvas, QEvent::MouseMove, pointAt(40.4, 43.1), Qt::LeftButton);
    sendMouse(canvas, QEvent::MouseButtonRelease, pointAt(40.4, 43.1), Qt::NoButton);
    EXPECT_DOUBLE_EQ(rectOf(1).x, 30); // 20 + 10.4 snapped to the 2.5 mm grid
    // 35 + 5.1 gives 40.1, and the nearest grid line is 40.
    EXPECT_DOUBLE_EQ(rectOf(1).y, 40);
    EXPECT_TRUE(designer->isModified());
    designer->action(Command::Undo)->trigger(); // one step for the whole drag
    EXPECT_DOUBLE_EQ(rectOf(1).x, 20);
    EXPECT_DOUBLE_EQ(rectOf(1).y, 35);
}

TEST_F(DesignerWidgetTest, TheBottomRightHandleResizes) {
    // A click without movement selects Memo1 first, so that its handles are there for the second
    // press.
    sendMouse(canvas, QEvent::MouseButtonPress, pointAt(30, 38), Qt::LeftButton);
    sendMouse(canvas, QEvent::MouseButtonRelease, pointAt(30, 38), Qt::NoButton);
    // Memo1 starts at 20,35 and measures 80 x 8, which puts its bottom right corner at 100,43.
    // Dragging that to 120,50 leaves the top left alone and gives 100 x 15.
    sendMouse(canvas, QEvent::MouseButtonPress, pointAt(100, 43), Qt::LeftButton);
    sendMouse(canvas, QEvent::MouseMove, pointAt(120, 50), Qt::LeftButton);
    sendMouse(canvas, QEvent::MouseButtonRelease, pointAt(120, 50), Qt::NoButton);
    EXPECT_DOUBLE_EQ(rectOf(1).x, 20);
    EXPECT_DOUBLE_EQ(rectOf(1).width, 100);
    EXPECT_DOUBLE_EQ(rectOf(1).height, 15);
}

TEST_F(DesignerWidgetTest, ABandSelectsTheObjectsItTouches) {
    // Starts on an empty spot, so the drag draws a band instead of moving an object. The band
    // covers 5 to 25 across and 30 to 50 down: it reaches into Memo1 and Memo2 without enclosing
    // them, and touching is enough.
    sendMouse(canvas, QEvent::MouseButtonPress, pointAt(5, 30), Qt::LeftButton);
    sendMouse(canvas, QEvent::MouseMove, pointAt(25, 50), Qt::LeftButton);
    sendMouse(canvas, QEvent::MouseButtonRelease, pointAt(25, 50), Qt::NoButton);
    EXPECT_EQ(designer->document().selection(), (std::vector<std::size_t>{1, 2}));
    // Selecting is not an edit, so it must not set the modified mark.
    EXPECT_FALSE(designer->isModified());
}

TEST_F(DesignerWidgetTest, ArrowKeysMoveAGridStepCtrlFineAndShiftArrowsResize) {
    designer->document().setSelection({2});
    canvas->setFocus();
    sendKey(canvas, Qt::Key_Right);
    sendKey(canvas, Qt::Key_Right);
    sendKey(canvas, Qt::Key_Left, Qt::ControlModifier);
    sendKey(canvas, Qt::Key_Up);
    sendKey(canvas, Qt::Key_Down, Qt::ShiftModifier);
    sendKey(canvas, Qt::Key_Up, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(rectOf(2).x, 24.5); // 20 + 2 x 2.5 - 0.5
    // Memo2 starts at 45 and one step up takes off 2.5. The two Shift keys change the height and
    // leave the top edge where it is.
    EXPECT_DOUBLE_EQ(rectOf(2).y, 42.5);
    EXPECT_DOUBLE_EQ(rectOf(2).height, 10); // 8 + 2.5 - 0.5
    // The property panel follows.
    auto* x = qobject_cast<QDoubleSpinBox*>(designer->properties()->editor("x"));
    ASSERT_NE(x, nullptr);
    EXPECT_DOUBLE_EQ(x->value(), 24.5);
}

TEST_F(DesignerWidgetTest, CopyPasteDeleteUndoRedo) {
    designer->document().setSelection({0});
    designer->action(Command::Copy)->trigger();
    designer->action(Command::Paste)->trigger();
    ASSERT_EQ(designer->document().page().objects.size(), 4u);
    EXPECT_EQ(designer->document().page().objects[3].name, "Memo3"); // "Title" is taken
    EXPECT_EQ(textOf(designer->document().page().objects[3]), "Payment voucher");
    // Delete works on the selection. Together with the paste this makes two undo steps: the first
    // undo brings the object back, the second takes the paste away.
    designer->action(Command::Delete)->trigger();
    EXPECT_EQ(designer->document().page().objects.size(), 3u);
    designer->action(Command::Undo)->trigger();
    EXPECT_EQ(designer->document().page().objects.size(), 4u);
    designer->action(Command::Undo)->trigger();
    EXPECT_EQ(designer->document().page().objects.size(), 3u);
    designer->action(Command::Redo)->trigger();
    EXPECT_EQ(designer->document().page().objects.size(), 4u);
}

TEST_F(DesignerWidgetTest, PropertyEditsApplyToTheSelectedObject) {
    designer->document().setSelection({1});
    auto* width = qobject_cast<QDoubleSpinBox*>(designer->properties()->editor("width"));
    auto* frameTop = qobject_cast<QCheckBox*>(designer->properties()->editor("frameTop"));
    auto* fill = qobject_cast<QCheckBox*>(designer->properties()->editor("fill"));
    // The panel returns null for a property it does not show, so the pointers are checked before
    // use. They are kept across the edits that follow, so the panel must not rebuild its editors
    // while the same object stays selected.
    ASSERT_TRUE(width && frameTop && fill);
    width->setValue(55);
    frameTop->setChecked(true);
    fill->setChecked(true);
    // Refers into the page's object list. Use it only before the next placeObject, because adding
    // an object may move the list's elements.
    const auto& text = std::get<TextObject>(designer->document().page().objects[1].content);
    EXPECT_DOUBLE_EQ(rectOf(1).width, 55);
    EXPECT_TRUE(text.frame.top);
    ASSERT_TRUE(text.fill.has_value());
    // Ticking the box gives the object a fill where it may have had none, and the colour it starts
    // with is white.
    EXPECT_EQ(*text.fill, kWhite);
    // Each kind shows its own settings.
    engine_ui_test::placeObject(*designer, ObjectKind::Barcode, 30, 80);
    EXPECT_NE(designer->properties()->editor("symbology"), nullptr);
    EXPECT_EQ(designer->properties()->editor("frameTop"), nullptr);
    engine_ui_test::placeObject(*designer, ObjectKind::CrossTab, 30, 120);
    EXPECT_NE(designer->properties()->editor("rowField"), nullptr);
}

TEST_F(DesignerWidgetTest, AFieldWithNoTextSelectedBecomesANewTextObject) {
    // With a text object selected, the field would go into its text. Nothing is selected here, so
    // insertField has to create an object, and it leaves that object as the primary one.
    designer->document().setSelection({});
    designer->insertField({"DSREPORT", "name"});
    const ReportObject* inserted = designer->document().primaryObject();
    ASSERT_NE(inserted, nullptr);
    EXPECT_EQ(textOf(*inserted), "[DSREPORT.\"name\"]");
}

TEST_F(DesignerWidgetTest, PagesCanBeAddedAndDeleted) {
    // A template keeps at least one page, so the command is off while there is just one.
    EXPECT_FALSE(designer->action(Command::DeletePage)->isEnabled());
    designer->action(Command::AddPage)->trigger();
    EXPECT_EQ(designer->pageTabs()->count(), 2);
    EXPECT_EQ(designer->pageTabs()->currentIndex(), 1);
    EXPECT_TRUE(designer->action(Command::DeletePage)->isEnabled());
    // Changing the tab also changes the document's current page, and that is the page the delete
    // below removes.
    designer->pageTabs()->setCurrentIndex(0);
    EXPECT_EQ(designer->document().pageIndex(), 0);
    designer->action(Command::DeletePage)->trigger();
    EXPECT_EQ(designer->pageTabs()->count(), 1);
    // The voucher page is gone and the added blank one is left. The empty object list shows that
    // the right page was deleted.
    EXPECT_TRUE(designer->document().page().objects.empty());
}

TEST_F(DesignerWidgetTest, PageSetupChangesTheCurrentPage) {
    ModalDriver driver;
    // Queued before the command, because the dialog blocks until it is closed. The controls are
    // found by object name, so renaming them in the dialog breaks this test.
    driver.answer([](QWidget* window) {
        auto* dialog = qobject_cast<QDialog*>(window);
        auto* landscape = window->findChild<QAbstractButton*>(QStringLiteral("landscape"));
        auto* paper = window->findChild<QComboBox*>(QStringLiteral("paper"));
        ASSERT_TRUE(dialog && landscape && paper);
        paper->setCurrentText(QStringLiteral("A5"));
        landscape->click();
        dialog->accept();
    });
    designer->action(Command::PageSetup)->trigger();
    engine_ui_test::expectNoDriverFailures(driver);
    const PageSetup& setup = designer->document().page().setup;
    // A5 is 148 x 210 mm upright, and the sizes stay that way after landscape is chosen.
    // Orientation alone records the turn, so code that needs the turned size has to take it into
    // account.
    EXPECT_DOUBLE_EQ(setup.paperWidth, 148);
    EXPECT_DOUBLE_EQ(setup.paperHeight, 210);
    EXPECT_EQ(setup.orientation, Orientation::Landscape);
}

// Uses plain TEST and not the fixture, whose own hook would already make the first construction
// here throw.
TEST(DesignerHookTest, OnlyOneHookAtATime) {
    {
        DesignerHook first;
        EXPECT_EQ(DesignerHook::current(), &first);
        try {
            DesignerHook second;
            ADD_FAILURE() << "a second hook was created";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "You already have one TfrDesigner component");
        }
        // The failed construction must leave the registered hook as it was.
        EXPECT_EQ(DesignerHook::current(), &first);
    }
    // Leaving the block destroys the first hook, which clears the registration and makes room for
    // another.
    EXPECT_EQ(DesignerHook::current(), nullptr);
    DesignerHook again; // possible once the first is gone
    EXPECT_EQ(DesignerHook::current(), &again);
}

} // namespace
