// The designer's page as a user works on it with mouse and keys: Escape, placing objects, fields
// dropped from the list, texts edited in place, zoom, the context menu with its arrange
// commands, and the marks the page shows while designing.
#include "engine/ui/common/page_painter.h"
#include "engine/ui/common/zoom.h"
#include "engine/ui/designer/design_canvas.h"
#include "engine/ui/designer/property_panel.h"
#include "tests/engine/ui/ui_fixture.h"
#include "tests/support/modal_driver.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <vector>

using namespace engine;
using engine::ui::DesignerWindow;
using engine_ui_test::textOf;
using testsupport::ModalDriver;
using Command = DesignerWindow::Command;

namespace {

// Works a shown designer window with mouse, key, wheel and drop events and checks the outcome in
// its document, on the canvas and in its widgets. Spots on the page are given in millimetres and
// turned into canvas pixels by pointAt, while rectOf and objectAt read objects back by their
// index. The page starts with three objects, the title at 0 and two memos at 1 and 2, so the first
// object a test adds gets index 3. Where a menu is to open, its answers are queued on a
// ModalDriver before the click that opens it.
class DesignerCanvasTest : public engine_ui_test::ShownDesignerTest {
protected:
    // The text editor open over the page, if any.
    QPlainTextEdit* openInPlaceEditor() const {
        // findChildren returns hidden editors too, so the visibility check is what makes a closed
        // editor count as gone while its object may still exist.
        for (auto* editor : canvas->findChildren<QPlainTextEdit*>()) {
            if (editor->isVisible())
                return editor;
        }
        return nullptr;
    }

    // The delta goes into the angle part of the event, where Qt counts 120 for one notch of a
    // common wheel; the pixel part stays empty. `at` is in the target's own coordinates. sendEvent
    // delivers at once, so the caller can check the effect on its next line.
    void wheel(QWidget* target, QPoint at, int delta, Qt::KeyboardModifiers modifiers) {
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    }

    // Found by its object name, so the name set in the designer and the one here must stay the
    // same.
    QScrollArea* area() const { return designer->findChild<QScrollArea*>("designArea"); }
};

TEST_F(DesignerCanvasTest, EscapeCancelsTheDragThenClearsTheSelectionAndNeverCloses) {
    ModalDriver driver; // a question whether to save would be an unexpected window
    // Memo1 lies at 20,35 80x8.
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, pointAt(30, 38));
    // Both moves lead away from the press at 30,38, so the memo has really left its place before
    // Escape is tried.
    QTest::mouseMove(canvas, pointAt(45, 60));
    QTest::mouseMove(canvas, pointAt(60, 90));
    ASSERT_NE(rectOf(1).x, 20); // moving under the pointer
    QTest::keyClick(canvas, Qt::Key_Escape);
    EXPECT_DOUBLE_EQ(rectOf(1).x, 20);
    EXPECT_DOUBLE_EQ(rectOf(1).y, 35);
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, pointAt(60, 90));
    EXPECT_DOUBLE_EQ(rectOf(1).x, 20); // the release after Escape drops nothing
    // The cancelled drag must leave neither a modified mark nor an undo step. The selection made
    // by the press does stay, and that is what the next Escape clears.
    EXPECT_FALSE(designer->isModified());
    EXPECT_FALSE(designer->action(Command::Undo)->isEnabled());
    EXPECT_EQ(designer->document().selection(), std::vector<std::size_t>{1});

    QTest::keyClick(canvas, Qt::Key_Escape);
    EXPECT_TRUE(designer->document().selection().empty());
    QTest::keyClick(canvas, Qt::Key_Escape);
    // The presses before this one went to the canvas; this one goes to the window itself, so both
    // receivers are covered.
    QTest::keyClick(designer.get(), Qt::Key_Escape); // from anywhere in the window
    EXPECT_TRUE(designer->isVisible());
    // No answer was queued, so a window that opened on the way would be reported here.
    engine_ui_test::expectNoDriverFailures(driver);
}

TEST_F(DesignerCanvasTest, NewObjectsGoWhereTheUserClicksOrDrags) {
    engine_ui_test::placeObject(*designer, ObjectKind::Text, 100, 150);
    ASSERT_EQ(designer->document().page().objects.size(), 4u);
    EXPECT_EQ(objectAt(3).kind(), ObjectKind::Text);
    EXPECT_EQ(rectOf(3), (Rect{100, 150, 50, 8})); // a click: the usual size
    EXPECT_EQ(designer->document().selection(), std::vector<std::size_t>{3});

    designer->insertAction(ObjectKind::Shape)->trigger();
    // The drag spans 50.2 by 29.9 mm and has to come out as 50 by 30. The height shows that edges
    // go to the nearest grid line: cutting off would give less than 30.
    engine_ui_test::dragOnCanvas(*canvas, {40, 200}, {90.2, 229.9});
    ASSERT_EQ(designer->document().page().objects.size(), 5u);
    EXPECT_EQ(rectOf(4), (Rect{40, 200, 50, 30})); // the rectangle dragged, on the grid

    // One object per tool: the next click selects again.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, pointAt(30, 38));
    EXPECT_EQ(designer->document().selection(), std::vector<std::size_t>{1});
    // Escape puts the tool away unused.
    designer->insertAction(ObjectKind::Line)->trigger();
    QTest::keyClick(canvas, Qt::Key_Escape);
    // 150,250 is empty paper, so a tool that was still active would add a sixth object here.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, pointAt(150, 250));
    EXPECT_EQ(designer->document().page().objects.size(), 5u);
    // From the keyboard, Return places it at the first free spot.
    designer->insertAction(ObjectKind::Line)->trigger();
    QTest::keyClick(canvas, Qt::Key_Return);
    EXPECT_EQ(designer->document().page().objects.size(), 6u);
}

TEST_F(DesignerCanvasTest, AFieldDroppedOnThePageIsATextAndOnABarcodeItsValue) {
    // It gets index 3 and covers x 120 to 170 and y 100 to 115, which the second drop relies on.
    engine_ui_test::placeObject(*designer, ObjectKind::Barcode, 120, 100); // 50 x 15
    ASSERT_EQ(designer->document().page().objects.size(), 4u);

    // 60,200 is empty paper, so the drop makes a new object with its corner there. The field goes
    // in with brackets, because a text mixes literal characters with bracketed expressions.
    engine_ui_test::dropOn(canvas, *engine_ui_test::draggedField(*designer, 1), pointAt(60, 200));
    ASSERT_EQ(designer->document().page().objects.size(), 5u);
    EXPECT_EQ(textOf(objectAt(4)), "[DSREPORT.\"amount\"]");
    EXPECT_DOUBLE_EQ(rectOf(4).x, 60);
    EXPECT_DOUBLE_EQ(rectOf(4).y, 200);

    // 130,105 lies inside the barcode, so the object count stays at five and only the value
    // changes. It has no brackets, since the whole value of a barcode is one expression.
    engine_ui_test::dropOn(canvas, *engine_ui_test::draggedField(*designer, 0), pointAt(130, 105));
    EXPECT_EQ(designer->document().page().objects.size(), 5u);
    EXPECT_EQ(std::get<BarcodeObject>(objectAt(3).content).expression, "DSREPORT.\"name\"");
    EXPECT_EQ(designer->document().selection(), std::vector<std::size_t>{3});
}

TEST_F(DesignerCanvasTest, DoubleClickingATextEditsItInPlace) {
    QTest::mouseDClick(canvas, Qt::LeftButton, Qt::NoModifier, pointAt(30, 38));
    QPlainTextEdit* editor = openInPlaceEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("Payee: [DSREPORT.\"name\"]"));
    // Nothing clears the old text first: the editor has to open with all of it selected, or the
    // typed characters would join the old ones and the check after the commit would fail.
    QTest::keyClicks(editor, QStringLiteral("To: [DSREPORT.\"name\"]"));
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(openInPlaceEditor(), nullptr);
    EXPECT_EQ(textOf(objectAt(1)), "To: [DSREPORT.\"name\"]");
    designer->action(Command::Undo)->trigger(); // one step
    EXPECT_EQ(textOf(objectAt(1)), "Payee: [DSREPORT.\"name\"]");

    // Escape drops what was typed and closes nothing else.
    QTest::mouseDClick(canvas, Qt::LeftButton, Qt::NoModifier, pointAt(30, 48));
    // Looked up anew, since the pointer from the first edit may belong to an editor that is gone.
    editor = openInPlaceEditor();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("lost"));
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(openInPlaceEditor(), nullptr);
    EXPECT_EQ(textOf(objectAt(2)), "Amount: [amount]");
    EXPECT_TRUE(designer->isVisible());
}

TEST_F(DesignerCanvasTest, ZoomFollowsTheKeysTheWheelAndTheZoomList) {
    auto* zoom = designer->findChild<QComboBox*>(QStringLiteral("zoom"));
    ASSERT_NE(zoom, nullptr);
    EXPECT_EQ(zoom->currentText(), QStringLiteral("100%"));
    // Width and scale at 100% are what the later zooms are measured against.
    const int realWidth = canvas->width();
    const double realPixelsPerMm = canvas->mapping().pixelsPerMm;

    QTest::keyClick(designer.get(), Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(zoom->currentText(), QStringLiteral("75%"));
    EXPECT_LT(canvas->width(), realWidth);
    QTest::keyClick(designer.get(), Qt::Key_Equal, Qt::ControlModifier); // Ctrl+plus unshifted
    EXPECT_EQ(canvas->width(), realWidth);
    // One notch up from 100% leads to the next zoom, 125%, just as one key press went down to 75%
    // and back.
    wheel(canvas, pointAt(30, 38), 120, Qt::ControlModifier);
    EXPECT_EQ(zoom->currentText(), QStringLiteral("125%"));
    const int zoomedWidth = canvas->width();
    wheel(canvas, pointAt(30, 38), -120, Qt::NoModifier); // a plain wheel scrolls
    EXPECT_EQ(canvas->width(), zoomedWidth);

    QTest::keyClick(designer.get(), Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(zoom->currentText(), QStringLiteral("Whole page"));
    // Fitting means that neither direction exceeds the viewport, so both are checked; a fit to the
    // width alone could still be too high.
    EXPECT_LE(canvas->width(), area()->viewport()->width());
    EXPECT_LE(canvas->height(), area()->viewport()->height());

    // The page still answers where it is drawn.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, pointAt(30, 48));
    EXPECT_EQ(designer->document().selection(), std::vector<std::size_t>{2});
    // And the zoom list picks a zoom.
    zoom->setCurrentIndex(zoom->findText(QStringLiteral("200%")));
    // QComboBox sends activated only when a user chooses an entry, not on setCurrentIndex, so the
    // test sends it by hand to stand for that choice.
    emit zoom->activated(zoom->currentIndex());
    // The paper doubles (the desk around it and the band captions' column keep their size).
    EXPECT_NEAR(canvas->mapping().pixelsPerMm, 2 * realPixelsPerMm, 1e-9);
    // Only the paper grows, so the canvas stays short of twice its old width. The check is
    // therefore a lower bound: double the old width less an allowance for the parts that keep
    // their size.
    EXPECT_GT(canvas->width(), 2 * realWidth - 2 * 24 - 120 - 60);
}

TEST_F(DesignerCanvasTest, CtrlWheelZoomsAboutThePointer) {
    auto* zoom = designer->findChild<QComboBox*>(QStringLiteral("zoom"));
    ASSERT_NE(zoom, nullptr);
    QWidget* view = area()->viewport();
    struct Step {
        const char* scenario;
        QPointF spotMm; // brought into view, then the wheel turns over it
        // One wheel event per entry. Three events of 40 make 120, which is one notch, so the
        // remainder has to be kept from event to event.
        std::vector<int> deltas;
        const char* shown;
    };
    // The zoom carries over from step to step, so the order of the rows matters: 100% goes to
    // 125%, 150%, back to 125%, and then two notches pass 150% and reach 200%.
    const Step steps[] = {
        {"a notch in", {120, 150}, {120}, "125%"},
        {"a fine wheel adds up to a notch", {60, 100}, {40, 40, 40}, "150%"},
        {"a notch out", {150, 220}, {-120}, "125%"},
        {"two notches at once", {100, 120}, {240}, "200%"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.scenario);
        const QPoint onCanvas = pointAt(step.spotMm.x(), step.spotMm.y());
        // The margins of 100 pixels bring the spot in with some room around it. The pointer has to
        // be inside the viewport for the comparison below to mean anything, hence the assertion.
        area()->ensureVisible(onCanvas.x(), onCanvas.y(), 100, 100);
        const QPoint inView = canvas->mapTo(view, onCanvas);
        ASSERT_TRUE(view->rect().contains(inView));
        // Read back from the whole pixel instead of taken from spotMm, so that rounding in pointAt
        // does not count as drift.
        const QPointF spot = canvas->mapping().toPaper(QPointF(onCanvas));
        // inView stays fixed in the viewport while the canvas grows and scrolls beneath it, so the
        // position on the canvas is worked out again for each event.
        for (int delta : step.deltas)
            wheel(canvas, canvas->mapFrom(view, inView), delta, Qt::ControlModifier);
        EXPECT_EQ(zoom->currentText().toStdString(), step.shown);
        // The same spot of the paper is still under the pointer.
        const QPointF now = canvas->mapping().toPaper(QPointF(canvas->mapFrom(view, inView)));
        // Scroll bars move in whole pixels, so the spot may shift by a fraction of a millimetre;
        // up to half a millimetre is accepted.
        EXPECT_NEAR(now.x(), spot.x(), 0.5);
        EXPECT_NEAR(now.y(), spot.y(), 0.5);
    }
}

TEST_F(DesignerCanvasTest, TheContextMenuArrangesTheSelection) {
    // Title 20,15 120x10 first, then the two memos (80 wide).
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, pointAt(30, 18));
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::ShiftModifier, pointAt(30, 38));
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::ShiftModifier, pointAt(30, 48));
    ASSERT_EQ(designer->document().selection().size(), 3u);

    ModalDriver driver;
    std::vector<std::string> entries;
    // Both answers are queued before the click, because the menu is worked while it is open. The
    // first opens the submenu and also collects the entry names for the loop below; the second
    // picks the command.
    driver.answer(testsupport::clickMenuEntry("menuAlign", &entries));
    driver.answer(testsupport::clickMenuEntry("actionAlignRight"));
    // The right button, as the platform delivers it to the window.
    QTest::mouseClick(designer->windowHandle(), Qt::RightButton, Qt::NoModifier,
                      canvas->mapTo(designer.get(), pointAt(30, 48)));
    engine_ui_test::expectNoDriverFailures(driver);
    // The title keeps its place and ends at 20 + 120 = 140. A memo 80 wide ends there when it
    // starts at 140 - 80 = 60.
    EXPECT_DOUBLE_EQ(rectOf(1).x, 60); // right edges on the title's, at 140 mm
    EXPECT_DOUBLE_EQ(rectOf(2).x, 60);
    EXPECT_DOUBLE_EQ(rectOf(0).x, 20);
    for (const char* entry :
         {"actionCut", "actionCopy", "actionPaste", "actionDelete", "menuAlign", "menuSize",
          "menuDistribute", "actionBringToFront", "actionSendToBack"})
        EXPECT_NE(std::find(entries.begin(), entries.end(), entry), entries.end()) << entry;

    designer->action(Command::SameWidth)->trigger();
    EXPECT_DOUBLE_EQ(rectOf(2).width, 120);
    // The three objects span 15 to 53, that is 38 mm, and their heights 10 + 8 + 8 take 26. The
    // remaining 12 mm make two gaps of 6, so Memo1 goes to 25 + 6 = 31 and Memo2 stays at 31 + 8 +
    // 6 = 45.
    designer->action(Command::DistributeVertically)->trigger(); // 15 to 53 mm: gaps of 6 mm
    EXPECT_DOUBLE_EQ(rectOf(1).y, 31);
    EXPECT_DOUBLE_EQ(rectOf(2).y, 45);
    designer->action(Command::SendToBack)->trigger();
    EXPECT_EQ(objectAt(0).name, "Title"); // all three selected: the order stays
    designer->document().setSelection({2});
    // The list runs from back to front, so Memo2 moves to index 0. The selection follows the
    // object to its new index, which lets BringToFront act on the same memo.
    designer->action(Command::SendToBack)->trigger();
    EXPECT_EQ(objectAt(0).name, "Memo2");
    EXPECT_EQ(designer->document().selection(), std::vector<std::size_t>{0});
    designer->action(Command::BringToFront)->trigger();
    EXPECT_EQ(objectAt(2).name, "Memo2");
    // Five commands changed something: align, same width, distribute, send to back for Memo2 and
    // bring to front. Sending all three to the back changed nothing and so must not have left a
    // step.
    for (int step = 0; step < 5; ++step)
        designer->action(Command::Undo)->trigger();
    EXPECT_EQ(designer->document().content(), engine_ui_test::voucherTemplate());
}

// The colour at a spot of the page as drawn now.
QColor colourAt(ui::DesignCanvas* canvas, QPoint at) {
    // grab renders the widget afresh, so a change shows without waiting for a repaint. The spot
    // counts in image pixels, which equal canvas coordinates at a device pixel ratio of 1.
    return canvas->grab().toImage().pixelColor(at);
}

TEST_F(DesignerCanvasTest, ATextThatDoesNotFitItsBoxIsMarked) {
    // Memo2 lies at 20,45 80x8; its bottom-right corner:
    const QPoint corner = pointAt(100, 53) - QPoint(2, 2);
    const QColor fitting = colourAt(canvas, corner);
    // White, greys and black have nearly equal red and green, so a small difference means that no
    // red mark is there yet. This proves that the red found later comes from the change.
    EXPECT_LT(fitting.red() - fitting.green(), 60);
    // Four lines are too many for a box 8 mm high.
    designer->document().changeObject(2, [](ReportObject& object) {
        std::get<TextObject>(object.content).text = "one\ntwo\nthree\nfour";
    });
    const QColor cut = colourAt(canvas, corner);
    EXPECT_GT(cut.red(), 180);
    EXPECT_LT(cut.green(), 90);
}

TEST(CanvasShortText, ATextOfOneFieldShowsItsNameAndFormat) {
    const struct {
        const char* text;
        // Without a value, the canvas shows the text as it was written.
        std::optional<std::string> shown;
    } cases[] = {
        {"[FORMATFLOAT('#,##0.00', DSREPORT.\"amount\")]", "#,##0.00 amount"},
        {"[FormatDateTime('yyyy-mm-dd', [entry_date])]", "yyyy-mm-dd entry_date"},
        {"[DSREPORT.\"payee\"]", "payee"},
        {"[amount]", "amount"},
        {"Total: [amount]", std::nullopt},                      // literal text around it
        {"[FORMATFLOAT('0.00', SUM([amount]))]", std::nullopt}, // not one field
        {"[DSREPORT.\"amount\" * 2]", std::nullopt},
        {"[1 + ]", std::nullopt}, // a syntax error shows as written
        {"plain", std::nullopt},
    };
    // A format call around a single field gives the format and then the name, and a bare field
    // gives its name alone. The data set and the quotes are dropped, and the function name counts
    // in either spelling of its case.
    for (const auto& c : cases)
        EXPECT_EQ(ui::canvasShortText(c.text), c.shown) << c.text;
}

TEST_F(DesignerCanvasTest, AShortenedTextTellsItsWholeTextAsTooltip) {
    const std::string whole = "[FORMATFLOAT('#,##0.00', DSREPORT.\"amount\")]";
    designer->document().changeObject(
        2, [&](ReportObject& object) { std::get<TextObject>(object.content).text = whole; });
    // Memo2 lies at 20,45 80x8.
    const QPoint inside = pointAt(40, 49);
    // Sending the help event directly spares the test the hover delay before a tooltip.
    QHelpEvent help(QEvent::ToolTip, inside, canvas->mapToGlobal(inside));
    QApplication::sendEvent(canvas, &help);
    EXPECT_EQ(QToolTip::text(), QString::fromStdString(whole));
    // QToolTip is shared by the whole application, so the tip is taken down before other tests
    // run.
    QToolTip::hideText();
}

TEST_F(DesignerCanvasTest, ABarcodeShowsThatItsValueIsAnExpression) {
    engine_ui_test::placeObject(*designer, ObjectKind::Barcode, 120, 100);
    designer->document().setValueExpression(3, "'DN' + [order_no]");
    EXPECT_EQ(ui::designCaption(objectAt(3)), QStringLiteral("= 'DN' + [order_no]"));
    QWidget* editor = property("expression");
    ASSERT_NE(editor, nullptr);
    auto* form = qobject_cast<QFormLayout*>(designer->properties()->widget()->layout());
    ASSERT_NE(form, nullptr);
    // labelForField knows just the widget that the form holds in its field column. That is the
    // editor itself or a wrapper around it, and asking with a wrapped editor would find no label.
    QWidget* row = editor->parentWidget() == designer->properties()->widget()
                       ? editor
                       : editor->parentWidget();
    auto* label = qobject_cast<QLabel*>(form->labelForField(row));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Value expression"));
}

} // namespace
