// The designer's document: edits, names, selection, undo and redo, the modified mark.
#include "engine/ui/designer/designer_document.h"
#include "tests/engine/ui/ui_fixture.h"

#include <gtest/gtest.h>

using namespace engine;
using engine::ui::DesignerDocument;
using engine_ui_test::textOf;

namespace {

// Edits a DesignerDocument over a Report without a window and checks the template, the selection,
// the undo history and the modified mark. The document works on the report's own template, so a
// result can be read through either of them. A change adds an undo step only if it alters
// something, and successive changes with the same merge key share one step. Undo and redo walk
// through these steps, and setModified(false) marks the current place as saved.
class DocumentTest : public ::testing::Test {
protected:
    // The members exist before this body runs, so the document opens an empty report first and
    // gets the voucher afterwards. It must therefore read the template through the report and not
    // keep what it saw when it was built.
    DocumentTest() { report.setTemplate(engine_ui_test::voucherTemplate()); }

    // Has to stand before `document`, which refers to it: members are built in this order and
    // destroyed in reverse.
    Report report;
    DesignerDocument document{report};
};

TEST(DesignerDocument, TemplateWithoutPageGetsOneBlankPageUnmodified) {
    Report report;
    DesignerDocument document(report);
    ASSERT_EQ(report.reportTemplate().pages.size(), 1u);
    EXPECT_TRUE(report.reportTemplate().pages[0].objects.empty());
    // Adding the missing page is part of opening, so it counts neither as a change nor as an undo
    // step.
    EXPECT_FALSE(document.isModified());
    EXPECT_FALSE(document.canUndo());
}

TEST_F(DocumentTest, InsertedObjectsGetFreeNamesAndCascadeFromTheMarginCorner) {
    const std::size_t first = document.insertObject(ObjectKind::Text);
    const std::size_t second = document.insertObject(ObjectKind::Text);
    const std::size_t line = document.insertObject(ObjectKind::Line);
    const auto& objects = document.page().objects;
    EXPECT_EQ(objects[first].name, "Memo3"); // Memo1 and Memo2 exist already
    EXPECT_EQ(objects[second].name, "Memo4");
    EXPECT_EQ(objects[line].name, "Line1");
    const Margins& margins = document.page().setup.margins;
    EXPECT_DOUBLE_EQ(objects[first].rect.x, margins.left);
    EXPECT_DOUBLE_EQ(objects[first].rect.y, margins.top);
    // Each further object of this kind starts 5 mm further in, so it does not hide the one before.
    EXPECT_DOUBLE_EQ(objects[second].rect.x, margins.left + 5);
    EXPECT_EQ(document.selection(), std::vector<std::size_t>{line});
    EXPECT_TRUE(document.isModified());
}

TEST_F(DocumentTest, UndoAndRedoRestoreContentPageAndSelection) {
    // A copy, which the edits below leave alone, so it can serve as the reference after the undo.
    const Template original = report.reportTemplate();
    document.setSelection({1});
    document.moveSelection(3, 4);
    document.addPage();
    ASSERT_EQ(document.pageCount(), 2);
    EXPECT_EQ(document.pageIndex(), 1);

    document.undo(); // the page
    EXPECT_EQ(document.pageCount(), 1);
    EXPECT_EQ(document.pageIndex(), 0);
    document.undo(); // the move
    EXPECT_EQ(report.reportTemplate(), original);
    // Undo also brings back the selection that stood before the step. Selecting is no step itself:
    // three calls were made above, yet two undos empty the history.
    EXPECT_EQ(document.selection(), std::vector<std::size_t>{1});
    EXPECT_FALSE(document.canUndo());

    document.redo();
    EXPECT_DOUBLE_EQ(document.page().objects[1].rect.x, original.pages[0].objects[1].rect.x + 3);
    document.redo();
    EXPECT_EQ(document.pageCount(), 2);
    EXPECT_FALSE(document.canRedo());

    // A new change after an undo drops the redo history.
    document.undo();
    // The undo has put the selection back on object 1, so there is something to delete and the
    // change is a real one.
    document.deleteSelection();
    EXPECT_FALSE(document.canRedo());
}

TEST_F(DocumentTest, ChangesWithOneMergeKeyMakeOneUndoStep) {
    document.setSelection({0});
    for (const char* typed : {"P", "Pa", "Pay"})
        document.changeObject(
            0, [&](ReportObject& object) { std::get<TextObject>(object.content).text = typed; },
            "property:text");
    // Two moves of 1 mm with one key take x from 20 to 22, and a single undo returns it to 20. The
    // different key keeps them apart from the typing before.
    document.moveSelection(1, 0, "arrow-move");
    document.moveSelection(1, 0, "arrow-move");
    EXPECT_EQ(textOf(document.page().objects[0]), "Pay");
    document.undo(); // both arrow moves
    EXPECT_DOUBLE_EQ(document.page().objects[0].rect.x, 20);
    EXPECT_EQ(textOf(document.page().objects[0]), "Pay");
    document.undo(); // all typing
    EXPECT_EQ(textOf(document.page().objects[0]), "Payment voucher");
    EXPECT_FALSE(document.canUndo());
}

// The document is unmodified exactly when its history stands where it was last saved.
TEST_F(DocumentTest, TheModifiedMarkFollowsTheDistanceFromTheSavedState) {
    document.setSelection({0});
    const auto type = [&](const char* text) {
        document.changeObject(
            0, [&](ReportObject& object) { std::get<TextObject>(object.content).text = text; },
            "property:text");
    };
    document.moveSelection(1, 0);
    document.moveSelection(1, 0);
    EXPECT_TRUE(document.isModified());
    document.undo();
    EXPECT_TRUE(document.isModified());
    document.undo(); // back where it was opened
    EXPECT_FALSE(document.isModified());
    document.redo();
    EXPECT_TRUE(document.isModified());

    // History now stands after the first move, and that place becomes the saved one. One step
    // further or one step back both count as modified.
    document.setModified(false); // saved after one move
    document.redo();
    EXPECT_TRUE(document.isModified());
    document.undo();
    EXPECT_FALSE(document.isModified());
    document.undo();
    EXPECT_TRUE(document.isModified()); // before the save is not the saved state

    // Typing after a save is a step of its own, even with the merge key of the step before.
    document.redo();
    type("P");
    document.setModified(false);
    // If this merged with "P", the undo below would jump past the saved state to the text before
    // the typing.
    type("Pa");
    EXPECT_TRUE(document.isModified());
    document.undo();
    EXPECT_FALSE(document.isModified());
    EXPECT_EQ(textOf(document.page().objects[0]), "P");

    // A change made below the saved state drops the way back to it.
    document.undo();
    // The save was at the second step and the history stands at the first. This move replaces the
    // second step, so the saved state can no longer be reached and no undo may clear the mark.
    document.moveSelection(0, 1);
    document.undo();
    EXPECT_TRUE(document.isModified());
}

TEST_F(DocumentTest, AChangeThatChangesNothingIsNoStepAndLeavesTheMarkAlone) {
    document.change([](Template&) {});
    // The change is judged by its result and not by the call, so assigning the same value must
    // count as nothing.
    document.changeObject(0, [](ReportObject& object) { object.rect.x = object.rect.x; });
    EXPECT_FALSE(document.canUndo());
    EXPECT_FALSE(document.isModified());
}

TEST_F(DocumentTest, PasteOffsetsCopiesAndRenamesTakenNames) {
    document.setSelection({1, 2});
    const std::vector<ReportObject> copied = document.selectedObjects();
    document.paste(copied);
    const auto& objects = document.page().objects;
    ASSERT_EQ(objects.size(), 5u);
    EXPECT_EQ(objects[3].name, "Memo3");
    EXPECT_EQ(objects[4].name, "Memo4");
    EXPECT_EQ(textOf(objects[3]), textOf(objects[1]));
    // Copies move 5 mm right and down, so they do not cover their originals.
    EXPECT_DOUBLE_EQ(objects[3].rect.x, objects[1].rect.x + 5);
    EXPECT_DOUBLE_EQ(objects[4].rect.y, objects[2].rect.y + 5);
    // The copies replace the originals as the selection, ready to be moved on.
    EXPECT_EQ(document.selection(), (std::vector<std::size_t>{3, 4}));
}

TEST_F(DocumentTest, DeleteRemovesEverySelectedObject) {
    // Given out of order on purpose: removing index 0 first would shift the object at 2 to 1.
    document.setSelection({2, 0});
    document.deleteSelection();
    ASSERT_EQ(document.page().objects.size(), 1u);
    EXPECT_EQ(document.page().objects[0].name, "Memo1");
    EXPECT_TRUE(document.selection().empty());
}

TEST_F(DocumentTest, ResizeKeepsBoxesAtLeastOneMillimetreButLinesMayBeFlat) {
    document.insertObject(ObjectKind::Line); // selected, height 0
    // The line is already flat, so its height is held at 0 instead of going negative.
    document.resizeSelection(0, -5);
    EXPECT_DOUBLE_EQ(document.primaryObject()->rect.height, 0);
    document.setSelection({0});
    // Far more than the title's 120 by 10 mm, so both sides run into the lower limit of 1.
    document.resizeSelection(-500, -500);
    EXPECT_DOUBLE_EQ(document.primaryObject()->rect.width, 1);
    EXPECT_DOUBLE_EQ(document.primaryObject()->rect.height, 1);
}

TEST_F(DocumentTest, TheLastPageCannotBeDeleted) {
    document.deleteCurrentPage();
    EXPECT_EQ(document.pageCount(), 1);
    // A refused deletion must not leave an undo step either.
    EXPECT_FALSE(document.canUndo());
    document.addPage();
    // Goes back to the voucher's page, so that this one is deleted and the blank one remains.
    document.setPageIndex(0);
    document.deleteCurrentPage();
    EXPECT_EQ(document.pageCount(), 1);
    EXPECT_TRUE(document.page().objects.empty()); // the added blank page is left
}

TEST_F(DocumentTest, SelectionDropsIndicesThatDoNotExist) {
    // The page has three objects, so 7 is dropped, and the repeated 1 is kept once.
    document.setSelection({7, 1, 1});
    EXPECT_EQ(document.selection(), std::vector<std::size_t>{1});
    document.setPageIndex(0);
    document.addPage(); // another page: nothing selected there
    EXPECT_TRUE(document.selection().empty());
}

} // namespace
