// The designer's side panels and commands around the page: the property panel with several
// objects, the wheel and its layout kept between runs, the object list, fields inserted into a
// barcode, the expression editor, the tool bar, help and the preview of the template.
#include "engine/ui/designer/field_list.h"
#include "engine/ui/designer/object_tree.h"
#include "engine/ui/designer/property_panel.h"
#include "engine/ui/preview/preview_window.h"
#include "tests/engine/core/core_fixture.h"
#include "tests/engine/ui/ui_fixture.h"
#include "tests/support/modal_driver.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QTextCursor>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace engine;
using engine::ui::DesignerWindow;
using engine_ui_test::textOf;
using testsupport::ModalDriver;
using Command = DesignerWindow::Command;

namespace {

// Drives a shown designer window the way a user does, with clicks on the canvas, keys, wheel
// events and triggered commands, then reads the result from the document and from the panels'
// widgets. The tests rely on the fixture's report: object 0 is a title, object 1 is Memo1 at y 35
// and object 2 is Memo2 at y 45, so a click at (30, 38) selects Memo1 and one at (30, 48) Memo2.
// An object added to that page gets index 3. Commands that open a modal window block until it
// closes, so the answers are queued on a ModalDriver before the command is triggered.
class DesignerPanelsTest : public engine_ui_test::ShownDesignerTest {
protected:
    // Gives null both when the panel has no such row and when the row's editor is of another kind,
    // so tests can use it to check that a row is absent.
    QDoubleSpinBox* spin(const std::string& name) const {
        return qobject_cast<QDoubleSpinBox*>(property(name));
    }
    // The splitters that hold the panels, nearest first.
    static std::vector<QSplitter*> splittersAround(QWidget* widget) {
        std::vector<QSplitter*> found;
        // The walk starts at the widget itself and ends at its top-level window, whose parent is
        // null. The order of the result is therefore fixed by nesting, innermost first.
        for (QWidget* up = widget; up; up = up->parentWidget()) {
            if (auto* splitter = qobject_cast<QSplitter*>(up))
                found.push_back(splitter);
        }
        return found;
    }
};

TEST_F(DesignerPanelsTest, WithSeveralObjectsThePanelShowsWhatTheyShareAndEditsThemAll) {
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, pointAt(30, 38));
    // Shift adds Memo2 to the selection; a plain click here would be expected to leave one object
    // selected.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::ShiftModifier, pointAt(30, 48));
    ASSERT_EQ(designer->document().selection().size(), 2u);
    auto* summary = designer->findChild<QLabel*>(QStringLiteral("selectionSummary"));
    ASSERT_NE(summary, nullptr);
    EXPECT_TRUE(summary->text().contains(QStringLiteral("2 objects")))
        << summary->text().toStdString();
    EXPECT_EQ(property("name"), nullptr); // names stay one per object

    ASSERT_TRUE(spin("x") && spin("y") && spin("fontSize"));
    EXPECT_DOUBLE_EQ(spin("x")->value(), 20);          // the same for both
    EXPECT_EQ(spin("y")->text(), QStringLiteral("—")); // 35 and 45
    // One edit in the shared row has to reach both objects. The loop below reads the styles from
    // the document, not from the panel, to prove it.
    spin("fontSize")->setValue(14);
    auto* bold = qobject_cast<QCheckBox*>(property("bold"));
    ASSERT_NE(bold, nullptr);
    bold->click();
    for (std::size_t index : {1u, 2u}) {
        const auto& style = std::get<TextObject>(objectAt(index).content).style;
        EXPECT_DOUBLE_EQ(style.font.size, 14) << index;
        EXPECT_TRUE(style.font.bold) << index;
    }
    // The box showed a dash for two different values; setting it writes the same absolute y to
    // both objects rather than shifting each by a difference.
    spin("y")->setValue(60); // both to one place
    EXPECT_DOUBLE_EQ(rectOf(1).y, 60);
    EXPECT_DOUBLE_EQ(rectOf(2).y, 60);

    // With a line, only what a line has too remains.
    engine_ui_test::placeObject(*designer, ObjectKind::Line, 20, 100);
    // Memo1 and the new line, which got index 3 after the three objects of the page. Position is
    // common to both kinds, while the font belongs only to the text and the pen width only to the
    // line, so both of those rows must go.
    designer->document().setSelection({1, 3});
    EXPECT_NE(spin("x"), nullptr);
    EXPECT_EQ(spin("fontSize"), nullptr);
    EXPECT_EQ(property("penWidth"), nullptr);
}

// The panel is left at its initial scroll position, so this fails when rows are added or reordered
// in a way that pushes one of the named editors out of the first view.
TEST_F(DesignerPanelsTest, ThePanelShowsATextsTextAndFontWithoutScrolling) {
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, pointAt(30, 38));
    QWidget* viewport = designer->properties()->viewport();
    for (const char* name : {"name", "y", "text", "fontFamily", "fontSize"}) {
        QWidget* editor = property(name);
        ASSERT_NE(editor, nullptr) << name;
        // Mapping into the viewport gives the editor's place as currently scrolled. The whole
        // rectangle must lie inside, so an editor cut off at the bottom edge fails too.
        const QRect placed(editor->mapTo(viewport, QPoint(0, 0)), editor->size());
        EXPECT_TRUE(viewport->rect().contains(placed)) << name;
    }
}

TEST_F(DesignerPanelsTest, TheWheelScrollsThePanelAndChangesOnlyTheFocusedValue) {
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, pointAt(30, 38));
    QDoubleSpinBox* y = spin("y");
    ASSERT_NE(y, nullptr);
    QScrollBar* scroll = designer->properties()->verticalScrollBar();
    // Without a range to scroll, the check that the wheel moved the panel could not succeed, so
    // the test stops here with a clearer failure.
    ASSERT_GT(scroll->maximum(), 0);
    const QPoint middle = y->rect().center();
    // An angle of -120 is one notch towards the user. The event is sent straight to the spin box,
    // which has no focus yet, so the box itself has to let it pass on to the panel.
    QWheelEvent down(middle, y->mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(y, &down);
    EXPECT_DOUBLE_EQ(rectOf(1).y, 35);
    EXPECT_GT(scroll->value(), 0);

    // With the focus in the box the same notch becomes one step down, from 35 to 34. The unfocused
    // case has to come first, since focus changes what the event does.
    y->setFocus();
    QWheelEvent again(middle, y->mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(y, &again);
    EXPECT_DOUBLE_EQ(rectOf(1).y, 34);
}

TEST_F(DesignerPanelsTest, UndoInAFocusedSpinBoxUndoesItsChangeBackToAnUnmodifiedDocument) {
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, pointAt(30, 38));
    QDoubleSpinBox* y = spin("y");
    ASSERT_NE(y, nullptr);
    y->setFocus();
    // Two steps up take y from 35 to 37, which the document follows at once.
    QTest::keyClick(y, Qt::Key_Up);
    QTest::keyClick(y, Qt::Key_Up);
    EXPECT_DOUBLE_EQ(rectOf(1).y, 37);
    EXPECT_TRUE(designer->isWindowModified());

    QTest::keyClick(y, Qt::Key_Z, Qt::ControlModifier); // both steps of the box: one change
    EXPECT_DOUBLE_EQ(rectOf(1).y, 35);
    EXPECT_DOUBLE_EQ(spin("y")->value(), 35);
    EXPECT_FALSE(designer->isWindowModified()); // no "*" in the title
    // The box is looked up again instead of using the earlier pointer, so the test does not depend
    // on the panel keeping its widgets through an undo.
    QTest::keySequence(spin("y"), QKeySequence(QKeySequence::Redo));
    EXPECT_DOUBLE_EQ(rectOf(1).y, 37);
    // Takes back the redo, so that the document is unmodified again and closing it has no reason
    // to ask about saving.
    designer->action(Command::Undo)->trigger();

    ModalDriver driver; // a question would be a window nobody answers
    designer->action(Command::Close)->trigger();
    EXPECT_FALSE(designer->isVisible());
    engine_ui_test::expectNoDriverFailures(driver);
}

TEST_F(DesignerPanelsTest, ALoadedPictureCanBeClearedAgain) {
    // The callback fills in the picture as part of the insertion, so the object arrives with its
    // data in place. No click follows: the panel has to show the new object's rows straight after
    // the insertion.
    const std::size_t index =
        designer->document().insertObject(ObjectKind::Picture, [](ReportObject& object) {
            std::get<PictureObject>(object.content).picture = PictureData(engine_test::tinyPng());
        });
    auto* clear = designer->properties()->findChild<QPushButton*>(QStringLiteral("pictureClear"));
    ASSERT_NE(clear, nullptr);
    ASSERT_TRUE(clear->isEnabled());
    clear->click();
    EXPECT_TRUE(std::get<PictureObject>(objectAt(index).content).picture.empty());
    // The same button pointer is used after the click, so clearing must update the existing row
    // rather than replace the button.
    EXPECT_FALSE(clear->isEnabled());
    designer->action(Command::Undo)->trigger();
    EXPECT_FALSE(std::get<PictureObject>(objectAt(index).content).picture.empty());
}

TEST_F(DesignerPanelsTest, WindowAndPanelSizesAreKeptForTheNextDesigner) {
    const std::vector<QSplitter*> splitters = splittersAround(designer->properties());
    // The inner splitter holds three panes and the outer one two, which is what the size lists
    // below assume.
    ASSERT_EQ(splitters.size(), 2u);
    splitters[0]->setSizes({100, 560, 110});
    splitters[1]->setSizes({700, 480});
    designer->resize(1180, 780);
    // Read back after the resize instead of comparing with the numbers passed in, because
    // QSplitter shares out the space it really has and may adjust the requested sizes.
    const QList<int> side = splitters[0]->sizes();
    const QList<int> main = splitters[1]->sizes();
    designer->close(); // nothing changed: no question

    // Built only after the first window has closed, so that the sizes left behind by that one are
    // there to be picked up. Both windows use the same report.
    DesignerWindow next(report, ui::DesignerOptions{});
    next.show();
    const std::vector<QSplitter*> again = splittersAround(next.properties());
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(next.size(), QSize(1180, 780));
    EXPECT_EQ(again[0]->sizes(), side);
    EXPECT_EQ(again[1]->sizes(), main);
}

TEST_F(DesignerPanelsTest, TheObjectListFollowsThePageAndSelectsOnIt) {
    auto* tree = designer->findChild<QTreeWidget*>(QStringLiteral("objectTree"));
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* page = tree->topLevelItem(0);
    EXPECT_EQ(page->text(0), QStringLiteral("Page 1"));
    ASSERT_EQ(page->childCount(), 3);
    EXPECT_EQ(page->child(1)->text(0), QStringLiteral("Memo1 (Text)"));

    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, pointAt(30, 48));
    ASSERT_EQ(tree->selectedItems().size(), 1);
    EXPECT_EQ(tree->selectedItems()[0]->text(0), QStringLiteral("Memo2 (Text)"));

    // Adding a page also makes it the current one, so the click on the first page's title below
    // has to switch the page back as well as select the object.
    designer->action(Command::AddPage)->trigger();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(designer->document().pageIndex(), 1);
    QTreeWidgetItem* title = tree->topLevelItem(0)->child(0);
    // The rectangle of an item is given in viewport coordinates and depends on the scroll
    // position, so the item is brought into view before its centre is clicked.
    tree->scrollToItem(title);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier,
                      tree->visualItemRect(title).center());
    EXPECT_EQ(designer->document().pageIndex(), 0);
    EXPECT_EQ(designer->document().selection(), std::vector<std::size_t>{0});
}

TEST_F(DesignerPanelsTest, InsertFieldWithABarcodeSelectedSetsItsValue) {
    engine_ui_test::placeObject(*designer, ObjectKind::Barcode, 120, 100);
    ASSERT_EQ(designer->document().page().objects.size(), 4u);
    // Row 1 of the list is the field "amount", as the expected expression shows.
    designer->fieldList()->setCurrentRow(1);
    designer->action(Command::InsertField)->trigger();
    // Still four objects: the field went into the selected barcode instead of becoming a new
    // object. The barcode takes it as a bare expression, without the square brackets that mark an
    // expression inside a text.
    EXPECT_EQ(designer->document().page().objects.size(), 4u);
    EXPECT_EQ(std::get<BarcodeObject>(objectAt(3).content).expression, "DSREPORT.\"amount\"");
}

TEST_F(DesignerPanelsTest, AFillThatIsOffShowsNoColour) {
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, pointAt(30, 38));
    auto* colour = qobject_cast<QPushButton*>(property("fillColor"));
    auto* filled = qobject_cast<QCheckBox*>(property("fill"));
    ASSERT_TRUE(colour && filled);
    EXPECT_EQ(colour->text(), QStringLiteral("None"));
    EXPECT_FALSE(colour->isEnabled());
    // Switching the fill on must update the colour button in place, since the pointer taken before
    // the click is used again below.
    filled->click();
    EXPECT_EQ(colour->text(), QStringLiteral("#ffffff"));
    EXPECT_TRUE(colour->isEnabled());
}

TEST_F(DesignerPanelsTest, TheExpressionEditorListsWhatCanBeUsedAndChecksAsTheUserTypes) {
    engine_ui_test::placeObject(*designer, ObjectKind::Barcode, 120, 100);
    auto* open = designer->findChild<QToolButton*>(QStringLiteral("edit_expression"));
    ASSERT_NE(open, nullptr);
    ModalDriver driver;
    std::vector<QString> checks;
    // Runs while the click on the button below is still blocked in the modal editor. The captured
    // locals outlive that call. An ASSERT in here only leaves the lambda, not the test, so the
    // number of collected checks is asserted again afterwards.
    driver.answer<ui::ExpressionEditor>([&](ui::ExpressionEditor* editor) {
        EXPECT_EQ(editor->fieldList()->count(), 2);
        // The functions are grouped in a tree, so the search has to be recursive to reach entries
        // below the top level. The exact match makes sure that one entry carries this signature.
        const auto functions = editor->functionTree()->findItems(
            QStringLiteral("FORMATFLOAT(format, x)"), Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(functions.size(), 1);
        EXPECT_EQ(editor->functionTree()
                      ->findItems(QStringLiteral("PAGE#"), Qt::MatchExactly | Qt::MatchRecursive)
                      .size(),
                  1);
        engine_ui_test::doubleClickItem(editor->functionTree(),
                                        editor->functionTree()->indexFromItem(functions[0]));
        // The keys land where the double click left the cursor, inside the call's parentheses. The
        // field inserted next goes behind the comma. The test never types the closing parenthesis,
        // so the one in the final expression comes from the editor.
        QTest::keyClicks(editor->editor(), QStringLiteral("'0.00', "));
        checks.push_back(editor->syntaxCheck()->text()); // the call is still open
        QListWidget* fields = editor->fieldList();
        engine_ui_test::doubleClickItem(fields, fields->model()->index(1, 0));
        checks.push_back(editor->syntaxCheck()->text());
        editor->accept();
    });
    open->click();
    engine_ui_test::expectNoDriverFailures(driver);
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_TRUE(checks[0].contains(QStringLiteral("position"))) << checks[0].toStdString();
    EXPECT_EQ(checks[1], QStringLiteral("Syntax OK"));
    // Accepting the editor writes the assembled expression to the barcode, which is object 3.
    EXPECT_EQ(std::get<BarcodeObject>(objectAt(3).content).expression,
              "FORMATFLOAT('0.00', DSREPORT.\"amount\")");
}

TEST_F(DesignerPanelsTest, TheExpressionEditorNamesAnUnknownColumn) {
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, pointAt(30, 38));
    ModalDriver driver;
    std::vector<QString> checks;
    driver.answer<ui::ExpressionEditor>([&](ui::ExpressionEditor* editor) {
        // A known column, an unknown one by its bare name, and an unknown one qualified by its
        // data set. The bare name could also be a variable, so its message says so before naming
        // the data set; the qualified one gets only the data set's part.
        for (const char* text : {"Amount: [amount]", "Amount: [debit]", "[DSREPORT.\"debit\"]"}) {
            editor->editor()->setPlainText(QString::fromUtf8(text));
            // Read directly after the text is set, so the check must run synchronously with the
            // change and not after a delay.
            checks.push_back(editor->syntaxCheck()->text());
        }
        editor->reject();
    });
    designer->action(Command::EditExpression)->trigger();
    engine_ui_test::expectNoDriverFailures(driver);
    EXPECT_EQ(checks, (std::vector<QString>{
                          QStringLiteral("Syntax OK"),
                          QStringLiteral("unknown variable or column debit: data set DSREPORT "
                                         "has no column \"debit\""),
                          QStringLiteral("data set DSREPORT has no column \"debit\""),
                      }));
}

TEST_F(DesignerPanelsTest, AnExpressionErrorShowsUnderItsProperty) {
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, pointAt(30, 38));
    QPlainTextEdit* text = designer->properties()->textEditor();
    ASSERT_NE(text, nullptr);
    auto* problem = designer->findChild<QLabel*>(QStringLiteral("textProblem"));
    ASSERT_NE(problem, nullptr);
    // isHidden asks whether the label itself was hidden, whatever the state of its parents, so the
    // answer does not depend on the panel being on screen.
    EXPECT_TRUE(problem->isHidden());
    // Two brackets are opened and one is closed. "Date: " takes six characters, so the outer
    // bracket is character 7 counted from 1, and that is the position the message has to name.
    text->setPlainText(QStringLiteral("Date: [DateToEn('mmm.dd,yyyy', [paydate]"));
    EXPECT_FALSE(problem->isHidden());
    EXPECT_TRUE(problem->text().contains(QStringLiteral("position 7")))
        << problem->text().toStdString();
}

TEST_F(DesignerPanelsTest, EveryToolBarCommandIsVisibleAtTheUsualSize) {
    auto* toolbar = designer->findChild<QToolBar*>(QStringLiteral("designerToolbar"));
    ASSERT_NE(toolbar, nullptr);
    for (QAction* each : toolbar->actions()) {
        if (each->isSeparator())
            continue;
        QWidget* button = toolbar->widgetForAction(each);
        // A QToolBar hides the buttons that do not fit and offers them in its extension menu, so
        // an invisible button here means that the tool bar has grown too wide for the window.
        EXPECT_TRUE(button && button->isVisible()) << each->objectName().toStdString();
    }
    // The loop above sees only actions that are on the tool bar and would not notice a missing
    // one, so these three are asked for by name.
    for (const char* name : {"actionAddPage", "actionPageSetup", "actionPreview"})
        EXPECT_TRUE(toolbar->widgetForAction(designer->findChild<QAction*>(name)) != nullptr)
            << name;
}

TEST_F(DesignerPanelsTest, F1OpensTheHelp) {
    ModalDriver driver;
    QString shown;
    driver.answer<QDialog>([&](QDialog* help) {
        // The name is copied while the dialog is open and compared later, so nothing touches the
        // dialog after it has closed.
        shown = help->objectName();
        help->reject();
    });
    QTest::keyClick(designer.get(), Qt::Key_F1);
    engine_ui_test::expectNoDriverFailures(driver);
    EXPECT_EQ(shown, QStringLiteral("designerHelp"));
}

TEST_F(DesignerPanelsTest, PreviewPreparesTheTemplateAsItStands) {
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, pointAt(30, 38));
    // The edit stays in the designer and is not saved, so the payees below can only come out right
    // if the preview uses the document in memory.
    designer->properties()->textEditor()->setPlainText(QStringLiteral("To: [DSREPORT.\"name\"]"));
    auto* preview = designer->findChild<QAction*>(QStringLiteral("actionPreview"));
    ASSERT_NE(preview, nullptr);
    ModalDriver driver;
    std::vector<std::string> payees;
    driver.answer<ui::PreviewWindow>([&](ui::PreviewWindow* window) {
        // Each of the three records gives a page, and object 1 on it is the edited memo. The texts
        // are collected here because the window is closed before the trigger returns.
        for (const PreparedPage& page : window->preparedReport().pages)
            payees.push_back(textOf(page.objects.at(1)));
        // A preview opened from the designer must not offer the command for editing a prepared
        // page.
        EXPECT_EQ(window->action(ui::PreviewWindow::Command::EditPage), nullptr);
        window->close();
    });
    preview->trigger();
    engine_ui_test::expectNoDriverFailures(driver);
    EXPECT_EQ(payees, (std::vector<std::string>{"To: Wang", "To: Li", "To: Zhang"}));
    EXPECT_TRUE(designer->isModified()); // previewing saves nothing
}

} // namespace

namespace {

// A row's label and its field, where the user sees them: in the panel's body.
struct PlacedRow {
    std::string name;
    QRect label;
    QRect field;
};

// Collects the rows that can be compared, in the panel's own order. Both rectangles are mapped
// into the panel's body, so they share one coordinate system and do not change with scrolling.
std::vector<PlacedRow> placedRows(const ui::PropertyPanel& panel) {
    std::vector<PlacedRow> rows;
    QWidget* body = panel.widget();
    for (const std::string& name : panel.propertyNames()) {
        auto* label = body->findChild<QLabel*>(QString::fromStdString(name + "Label"));
        QWidget* field = panel.editor(name);
        if (!label || !field || !field->isVisible())
            continue; // a problem line, or a row without a label
        rows.push_back({name, QRect(label->mapTo(body, QPoint(0, 0)), label->size()),
                        QRect(field->mapTo(body, QPoint(0, 0)), field->size())});
    }
    return rows;
}

// Every label sits just left of its field (the labels' column aligned on its right edge), level
// with it; labels and fields form two columns.
void expectRowsLinedUp(const ui::PropertyPanel& panel) {
    const std::vector<PlacedRow> rows = placedRows(panel);
    // An ASSERT in a helper returns from the helper only, and needs it to return void. It also
    // guards the uses of rows.front() below against an empty list.
    ASSERT_GT(rows.size(), 3u);
    for (const PlacedRow& row : rows) {
        SCOPED_TRACE(row.name);
        // QRect::right() is the last pixel inside the rectangle, left + width - 1, so a label that
        // touches its field still has a smaller value than the field's left edge.
        EXPECT_LE(row.label.right(), row.field.left());
        EXPECT_LT(row.field.left() - row.label.right(), 16);
        // Only the label's middle has to fall within the field's height, so a label beside a tall
        // editor may sit near its top.
        const int middle = row.label.center().y();
        EXPECT_GE(middle, row.field.top());
        EXPECT_LE(middle, row.field.bottom());
        EXPECT_EQ(row.label.right(), rows.front().label.right());
        EXPECT_EQ(row.field.left(), rows.front().field.left());
    }
}

} // namespace

TEST_F(DesignerPanelsTest, LabelsSitBesideTheirFieldsForObjectsAndBands) {
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, pointAt(30, 38));
    {
        SCOPED_TRACE("text object");
        expectRowsLinedUp(*designer->properties());
    }
    designer->document().selectBand(designer->document().insertBand(BandKind::GroupHeader));
    // Shows that the panel has changed over to the band's rows before they are measured.
    ASSERT_NE(property("visibleWhen"), nullptr);
    // Lets pending layout work finish; otherwise the new rows could be measured before they have
    // their final places.
    QCoreApplication::processEvents();
    {
        SCOPED_TRACE("group header band");
        expectRowsLinedUp(*designer->properties());
    }
}

TEST_F(DesignerPanelsTest, ANewSelectionKeepsThePanelsScrollPositionAndItsRowsInPlace) {
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, pointAt(30, 38));
    QScrollBar* scroll = designer->properties()->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 0);
    scroll->setValue(scroll->maximum() / 2);
    const int scrolled = scroll->value();
    ASSERT_GT(scrolled, 0);
    QWidget* viewport = designer->properties()->viewport();
    // Looks the editor up on each call, because the panel is rebuilt for a new selection and an
    // old pointer could not be used.
    const auto placeOf = [&](const char* name) {
        return property(name)->mapTo(viewport, QPoint(0, 0));
    };
    const QPoint frameWidth = placeOf("frameWidth");

    // Another text: the panel is built anew for it and stays where it was.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, pointAt(30, 48));
    ASSERT_EQ(designer->document().selection(), std::vector<std::size_t>{2});
    EXPECT_EQ(scroll->value(), scrolled);
    EXPECT_EQ(placeOf("frameWidth"), frameWidth);

    // A selection whose summary would wrap keeps the summary one line: rows do not move.
    designer->document().setSelection({0, 1, 2});
    // Measured afresh, since a panel for several objects has other rows than one for a single
    // text: the name row, for instance, is missing.
    const QPoint withThree = placeOf("frameWidth");
    auto* summary = designer->findChild<QLabel*>(QStringLiteral("selectionSummary"));
    ASSERT_NE(summary, nullptr);
    designer->document().changeObject(
        0, [](ReportObject& object) { object.name = std::string(200, 'N'); });
    // Going to another selection and back makes the panel build its summary again, now with a name
    // of 200 letters in it. If the summary wrapped, the rows below it would move down.
    designer->document().setSelection({1, 2});
    designer->document().setSelection({0, 1, 2});
    EXPECT_EQ(placeOf("frameWidth"), withThree);
    EXPECT_LE(summary->height(), summary->fontMetrics().height() + 4);
}

TEST_F(DesignerPanelsTest, EveryObjectRowEditsTheDocumentAndUndoTakesItBack) {
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, pointAt(30, 38));
    // A copy of the names, because the edits and undos in the loop may rebuild the panel. For the
    // same reason the editor is looked up anew in each round.
    const std::vector<std::string> names = designer->properties()->propertyNames();
    int edited = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        QWidget* editor = property(name);
        ASSERT_NE(editor, nullptr);
        // A full copy of the template, so that the comparison after the undo covers the whole
        // document and not just the edited property.
        const Template before = designer->document().content();
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            line->setFocus();
            QTest::keyClicks(line, QStringLiteral("x"));
        } else if (auto* text = qobject_cast<QPlainTextEdit*>(editor)) {
            text->moveCursor(QTextCursor::End);
            text->insertPlainText(QStringLiteral("x"));
        } else if (auto* number = qobject_cast<QDoubleSpinBox*>(editor)) {
            number->setValue(number->value() + 1);
        } else if (auto* box = qobject_cast<QCheckBox*>(editor)) {
            box->click();
        } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            // The next entry, wrapping from the last to the first: with 4 entries, index 3 gives
            // (3 + 1) % 4 = 0. A list needs at least two entries for this to be a change.
            const int other = (combo->currentIndex() + 1) % combo->count();
            combo->setCurrentIndex(other);
            // QComboBox sends activated only when the user picks an entry, not on setCurrentIndex,
            // so the test sends it itself.
            emit combo->activated(other);
        } else {
            continue; // buttons that open a dialog, problem lines
        }
        ++edited;
        EXPECT_FALSE(designer->document().content() == before);
        designer->action(Command::Undo)->trigger();
        // A single undo must restore everything, so each row's edit has to form exactly one undo
        // step.
        EXPECT_TRUE(designer->document().content() == before);
    }
    // Guards against a loop that skips nearly every row and passes without having tested much.
    EXPECT_GT(edited, 15);
}

TEST_F(DesignerPanelsTest, APaperThatLeavesObjectsOffThePageWarnsAndBringsThemBack) {
    const auto tree = [&] { return designer->objectTree(); };
    const auto offPageMarks = [&] {
        int marks = 0;
        // Visits the items of all levels, pages as well as the objects below them.
        for (QTreeWidgetItemIterator it(tree()); *it; ++it)
            marks += (*it)->text(0).endsWith(QStringLiteral(" - off page")) ? 1 : 0;
        return marks;
    };
    // A narrow, low paper: the title sticks out on the right, both memos below.
    const auto smallPaper = [](QWidget* window) {
        window->findChild<QDoubleSpinBox*>(QStringLiteral("paperWidth"))->setValue(110);
        window->findChild<QDoubleSpinBox*>(QStringLiteral("paperHeight"))->setValue(40);
        qobject_cast<QDialog*>(window)->accept();
    };
    {
        ModalDriver driver;
        std::string question;
        // The answers are used in the order of the windows: first the page setup, then the
        // question that follows when it is accepted. No leaves the objects where they are.
        driver.answer(smallPaper);
        driver.answer(testsupport::pressMessageButton(QMessageBox::No, &question));
        designer->action(Command::PageSetup)->trigger();
        engine_ui_test::expectNoDriverFailures(driver);
        // All three are counted: the title reaches from 20 to 20 + 120 = 140 on a paper 110 wide,
        // and the memos start at 35 and 45 and end below its height of 40.
        EXPECT_NE(question.find("3 objects lie outside the page"), std::string::npos) << question;
    }
    EXPECT_DOUBLE_EQ(designer->document().page().setup.pageWidth(), 110);
    EXPECT_EQ(designer->document().objectsOffPaper().size(), 3u);
    EXPECT_EQ(offPageMarks(), 3);

    {
        ModalDriver driver;
        // The setup is accepted without a change. The question has to come again all the same,
        // because the objects still lie off the paper.
        driver.answer([](QWidget* window) { qobject_cast<QDialog*>(window)->accept(); });
        driver.answer(testsupport::pressMessageButton(QMessageBox::Yes));
        designer->action(Command::PageSetup)->trigger();
        engine_ui_test::expectNoDriverFailures(driver);
    }
    EXPECT_TRUE(designer->document().objectsOffPaper().empty());
    EXPECT_EQ(offPageMarks(), 0);
    // The nearest places on the paper; the title, wider than the paper, at its left edge and cut
    // to its width.
    EXPECT_DOUBLE_EQ(rectOf(0).x, 0);
    EXPECT_DOUBLE_EQ(rectOf(0).width, 110);
    EXPECT_DOUBLE_EQ(rectOf(0).y, 15);
    // The memos fit in width and keep their x. Both stop at y 32, which puts their lower edge on
    // the paper's at 40, so they now lie on top of each other.
    EXPECT_DOUBLE_EQ(rectOf(1).x, 20);
    EXPECT_DOUBLE_EQ(rectOf(1).y, 32);
    EXPECT_DOUBLE_EQ(rectOf(2).y, 32);

    // One undo step takes the move back and keeps the paper.
    designer->action(Command::Undo)->trigger();
    // The title gets back its width as well as its place, so moving and cutting belong to the same
    // undo step, while the paper remains 110 wide and the three marks return.
    EXPECT_DOUBLE_EQ(rectOf(0).x, 20);
    EXPECT_DOUBLE_EQ(rectOf(0).width, 120);
    EXPECT_DOUBLE_EQ(rectOf(2).y, 45);
    EXPECT_DOUBLE_EQ(designer->document().page().setup.pageWidth(), 110);
    EXPECT_EQ(offPageMarks(), 3);
}
