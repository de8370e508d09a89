// The report designer: a modal window that edits the template of a report in place. Page
// canvas with rulers in millimetres, grid and zoom; a tool bar of the object kinds available in
// the ObjectKindRegistry (click or drag on the page to place one); bands (the Band menu and
// the main tool bar's Insert band button insert, move and delete them); the object list, the
// property panel and the main data set's fields (drag one onto the page); pages, undo and redo,
// copy and paste, arranging several objects, the expression editor, a preview of the report,
// and the file commands (open, save, save as, close).
//
// The document name is "Untitled" until the template is opened from or saved to a file, or a
// save handler names it; a host may name it from the start (a stored report, "sales/invoice").
// Save acts as Save As while it is "Untitled". Before a save, every expression is checked; with
// errors the user is told which object holds them and asked whether to save anyway. With a
// designer hook that has a save handler, Save and Save As raise its event; otherwise the
// designer writes the template file itself. A save clears the modified mark unless the handler
// reports it as not done, and says so in the status bar. Closing with unsaved changes asks
// whether to save them: Yes saves and closes, No closes, Cancel keeps the designer open. Escape
// never closes the window: it backs out of the interaction under way.
//
// Window size and panel sizes are kept between runs: QSettings in INI format, user scope,
// "tavora/designer.ini" (tests point QSettings' user scope at a folder of their own).
#pragma once

#include "engine/core/object_kinds.h"
#include "engine/core/template.h"
#include "engine/ui/common/owner.h"
#include "engine/ui/designer/expression_editor.h"

#include <QDialog>
#include <QKeySequence>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QSplitter;
class QStatusBar;
class QTabBar;
class QToolBar;

namespace engine {
class Report;
}

namespace engine::ui {

class DesignCanvas;
class DesignArea;
class DesignerDocument;
class DesignerHook;
class FieldList;
struct DataField;
class ObjectTree;
class PropertyPanel;
class ZoomBox;

inline constexpr const char* kUntitledDocument = "Untitled";

struct DesignerOptions {
    // Receives Save and Save As; nullptr (or a hook without handler): the designer writes files.
    DesignerHook* hook = nullptr;
    // The first designer offers Open (and Preview); the page editor opened from the preview does
    // not.
    bool offersOpen = true;
    // The document's name from the start, shown in the title; "" for "Untitled".
    std::string documentName;
    // What the title shows while the document is "Untitled" (a page editor: "Voucher, page 2").
    std::string untitledCaption;
    // The host's own functions for expressions, listed in the expression editor.
    std::vector<FunctionHelp> hostFunctions;
};

class DesignerWindow : public QDialog {
    Q_OBJECT
public:
    enum class Command {
        Open,
        Save,
        SaveAs,
        Preview,
        Close,
        Undo,
        Redo,
        Cut,
        Copy,
        Paste,
        Delete,
        SelectAll,
        AlignLeft,
        AlignRight,
        AlignTop,
        AlignBottom,
        AlignHorizontalCentres,
        AlignVerticalCentres,
        SameWidth,
        SameHeight,
        DistributeHorizontally,
        DistributeVertically,
        BringToFront,
        SendToBack,
        MoveBandUp,
        MoveBandDown,
        DeleteBand,
        AddPage,
        DeletePage,
        PageSetup,
        InsertField,
        EditExpression,
        ZoomIn,
        ZoomOut,
        ActualSize,
        PageWidth,
        WholePage,
        Help,
    };

    // A template without a page gets one blank page first.
    DesignerWindow(Report& report, const DesignerOptions& options, QWidget* parent = nullptr);
    ~DesignerWindow() override;

    // The command's action; nullptr for Open and Preview in a designer that does not offer them.
    QAction* action(Command command) const;
    // The action that arms the placement of an object of the kind; nullptr when the kind is not
    // available.
    QAction* insertAction(ObjectKind kind) const;
    // The action that inserts a band of the kind into the current page.
    QAction* insertBandAction(BandKind kind) const;

    DesignerDocument& document() { return *document_; }
    DesignCanvas* canvas() const;
    DesignArea* designArea() const { return area_; }
    PropertyPanel* properties() const { return properties_; }
    ObjectTree* objectTree() const { return objects_; }
    FieldList* fieldList() const { return fields_; }
    QTabBar* pageTabs() const { return pageTabs_; }
    ZoomBox* zoomBox() const { return zoomBox_; }
    QToolBar* mainToolBar() const { return mainToolBar_; }
    QStatusBar* statusBar() const { return statusBar_; }

    const std::string& documentName() const { return documentName_; }
    bool offersOpen() const { return options_.offersOpen; }
    bool isModified() const;

    // The Save (saveAs false) and Save As commands; true when the document counts as saved.
    bool save(bool saveAs);
    // The Open command (asks about unsaved changes first); QDialog::open, which shows the
    // window, keeps its meaning.
    void openDocument();
    // The field into the text being edited (in place or in the panel), as the value of a
    // selected barcode or check box, into a new text in the selected band (a group header
    // without a condition offers to group on the field), or else into a new text object.
    void insertField(const DataField& field);
    // Opens the expression editor on the selected object's expressions (its text, a barcode's
    // value, a check box's condition).
    void editExpression();
    // Prepares the template being designed over the report's data and shows it in a preview.
    void previewReport();

protected:
    void reject() override; // the close button and the Close command
    void done(int result) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QAction* addCommand(Command command, const QString& text, const char* name,
                        const QList<QKeySequence>& shortcuts, const std::function<void()>& run);
    void buildActions();
    void buildArrangeActions();
    void buildViewActions();
    void buildBandActions();
    // The main data set and the data sets the report resolves by name, for the band panel.
    std::vector<std::string> knownDataSets() const;
    void buildMenus();
    QToolBar* buildMainToolBar();
    QToolBar* buildObjectToolBar();
    QWidget* buildFieldPanel();
    QWidget* buildSideColumn();
    void insertFieldIntoBand(std::size_t bandIndex, const DataField& field);
    void showContextMenu(QPoint globalPosition);
    void showHelp();
    void updateTitle();
    void updateActions();
    void syncPageTabs();
    // Asks about expression errors before a save; false when the user keeps the designer open
    // to fix them.
    bool acceptExpressionProblems();
    bool saveThroughHook(bool saveAs);
    bool saveToFile(bool saveAs);
    void saved(bool done);
    // Asks whether to save unsaved changes; false when the user cancelled or saving failed.
    bool settleUnsavedChanges();
    void pageSetup();
    ExpressionSources expressionSources() const;
    // The band of the current page that the selection stands in: the selected band, or the band
    // of the primary object; none for the page's own objects.
    std::optional<std::size_t> selectionBand() const;
    // The columns of each detail band's query under the band's name, described by the report's
    // host (each query once until its text changes).
    std::vector<FieldGroup> detailFieldGroups() const;
    // Brings the field list and the band's data set list up to the bands' queries.
    void refreshDetailFields();
    std::optional<std::string> runExpressionEditor(ExpressionForm form, const std::string& text);
    void restoreLayout();
    void keepLayout();
    Owner self() { return ownerWidget(this); }

    Report& report_;
    DesignerOptions options_;
    std::unique_ptr<DesignerDocument> document_;
    std::string documentName_;
    std::map<Command, QAction*> actions_;
    std::map<ObjectKind, QAction*> insertActions_;
    std::map<BandKind, QAction*> insertBandActions_;
    QAction* selectTool_ = nullptr;
    DesignArea* area_ = nullptr;
    PropertyPanel* properties_ = nullptr;
    ObjectTree* objects_ = nullptr;
    FieldList* fields_ = nullptr;
    mutable std::map<std::string, FieldGroup> describedQueries_; // by the query's text
    std::vector<FieldGroup> shownDetailFields_;
    QTabBar* pageTabs_ = nullptr;
    ZoomBox* zoomBox_ = nullptr;
    QToolBar* mainToolBar_ = nullptr;
    QSplitter* mainSplitter_ = nullptr;
    QSplitter* sideSplitter_ = nullptr;
    QStatusBar* statusBar_ = nullptr;
    QLabel* position_ = nullptr;
};

} // namespace engine::ui
