/*
 * Runs the designer's dialog: page area, property panel and object list all work on one
 * DesignerDocument, which edits the report's template in place. Menus, tool bars and shortcuts
 * share one set of actions that call the document; its signals then refresh the title, page tabs,
 * field list and enabled commands. The constructor relies on order: actions first, then the
 * widgets that show them, then the document's connections. A save first stores the text being
 * edited and checks the expressions, then goes to the host's hook or a file. Closing and opening
 * settle unsaved changes first.
 */
#include "engine/ui/designer/designer_window.h"

#include "engine/core/report.h"
#include "engine/ui/common/file_choice.h"
#include "engine/ui/common/page_setup_dialog_internal.h"
#include "engine/ui/common/zoom.h"
#include "engine/ui/designer/design_canvas.h"
#include "engine/ui/designer/designer_document.h"
#include "engine/ui/designer/designer_hook.h"
#include "engine/ui/designer/field_list.h"
#include "engine/ui/designer/object_tree.h"
#include "engine/ui/designer/property_panel.h"
#include "engine/ui/entry_points.h"

#include <QAction>
#include <QActionGroup>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace engine::ui {

namespace {

// A field inserted into a band: its text's size, and the gap to the object before it (mm).
constexpr double kFieldWidthMm = 30;
// An upper limit: insertFieldIntoBand() takes the band's own height when that is less than 6 mm.
constexpr double kFieldHeightMm = 6;
constexpr double kFieldGapMm = 2;

} // namespace

namespace {

// Objects copied in any designer of the process, for Paste.
std::vector<ReportObject>& designerClipboard() {
    // Created on first use and kept until the process ends. It holds copies, so objects can still
    // be pasted after the originals are deleted or their designer is closed, and into another
    // designer's template.
    static std::vector<ReportObject> objects;
    return objects;
}

// Offered by both the save and the open dialog; opening adds "All files" beside it.
const FileType kTemplateType{"Report files", "*.frf"};
constexpr const char* kDesignerTitle = "Report designer";
constexpr int kStatusMilliseconds = 8000;
constexpr std::size_t kProblemsListed = 8;

// A user-scope INI file, opened anew for each read or write of the layout. QSettings writes
// pending values when it is destroyed, so what keepLayout() sets is written out as its local
// pointer goes.
std::unique_ptr<QSettings> openDesignerSettings() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("tavora"), QStringLiteral("designer"));
}

// Shown as HTML by showHelp(). It spells out shortcuts that are set elsewhere, such as Ctrl+W,
// Ctrl+0 and Ctrl+1 in buildViewActions() and Ctrl+E in buildActions(), so a shortcut changed
// there has to be changed here too.
const char* const kHelpText = R"(
<h3>Report designer</h3>
<p><b>Placing objects.</b> Pick a kind in the tool bar on the left, then click on the page (the
object gets its usual size) or drag a rectangle. Return places it at the next free spot.
Drag a field from <i>Data fields</i> onto the page for a text showing it, or onto a barcode or
check box to make the field its value.</p>
<p><b>Selecting.</b> Click an object; Shift or Ctrl adds or removes objects; drag across empty
paper to select what the rectangle touches; or pick objects in <i>Objects</i>. Esc cancels a
drag, then clears the selection.</p>
<p><b>Editing.</b> Drag objects and their handles (they snap to the grid); arrow keys move by
1 mm, Shift+arrows resize. Double-click a text to edit it in place (Ctrl+Return keeps it, Esc
drops it). The property panel shows what the selected objects share; an edit changes all of
them. Right-click for align, same size, distribute and order.</p>
<p><b>Bands.</b> <i>Insert band</i> adds a band (page header, master data, group header and
footer, summary, ...) where such a band belongs; the Band menu moves and deletes the selected
one. Click a band's strip left of the page to select it, drag its bottom edge to size it.
Objects placed or dragged into a band belong to it and move with it.</p>
<p><b>Expressions.</b> Texts hold literal text with expressions in square brackets:
<code>Total: [FORMATFLOAT('#,##0.00', DSREPORT."amount")]</code>. A barcode's value and a
check box's condition are expressions. The <i>...</i> buttons and Ctrl+E open the expression
editor with the fields, functions and variables; its <i>Number or date format</i> button picks
a format for a field or the selection. Saving checks every expression.</p>
<p><b>Zoom.</b> Ctrl+plus and Ctrl+minus, Ctrl+wheel (about the pointer), Ctrl+0 for the whole
page, Ctrl+W for the page width, Ctrl+1 for real size. All lengths are millimetres.</p>
<p><b>Preview</b> (Ctrl+P) prepares the report over its data as it stands.</p>
)";

} // namespace

// The helpers depend on the order here: buildActions() comes before the tool bars and menus that
// look actions up, area_ before buildMenus(), which reads the canvas's grid settings, and
// buildMainToolBar() and buildSideColumn() before the code that uses zoomBox_ and fields_. The
// report is used throughout the window's life and must outlive it.
DesignerWindow::DesignerWindow(Report& report, const DesignerOptions& options, QWidget* parent)
    : QDialog(parent), report_(report), options_(options),
      document_(std::make_unique<DesignerDocument>(report)),
      documentName_(options.documentName.empty() ? kUntitledDocument : options.documentName) {
    setObjectName(QStringLiteral("designerWindow"));
    // A dialog does not get minimise and maximise buttons on every platform by itself, so they are
    // asked for.
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    resize(1200, 820);

    buildActions();
    area_ = new DesignArea(*document_, this);
    properties_ = new PropertyPanel(*document_, this);
    // The column names and data sets are handed over once, here; the callback gathers fresh
    // sources each time, through runExpressionEditor().
    properties_->setExpressionSupport(expressionSources().columns,
                                      [this](ExpressionForm form, const std::string& text) {
                                          return runExpressionEditor(form, text);
                                      });
    properties_->setDataSets(knownDataSets());
    objects_ = new ObjectTree(*document_, this);
    pageTabs_ = new QTabBar(this);
    pageTabs_->setObjectName(QStringLiteral("pageTabs"));
    pageTabs_->setShape(QTabBar::RoundedSouth);
    // The index is -1 when the bar has no current tab, and that stands for no page.
    connect(pageTabs_, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0)
            document_->setPageIndex(index);
    });

    auto* pageColumn = new QWidget(this);
    auto* pageLayout = new QVBoxLayout(pageColumn);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    pageLayout->addWidget(area_, 1);
    pageLayout->addWidget(pageTabs_);

    auto* centre = new QWidget(this);
    auto* centreLayout = new QHBoxLayout(centre);
    centreLayout->setContentsMargins(0, 0, 0, 0);
    centreLayout->setSpacing(0);
    centreLayout->addWidget(buildObjectToolBar());
    centreLayout->addWidget(pageColumn, 1);

    mainSplitter_ = new QSplitter(Qt::Horizontal, this);
    mainSplitter_->setObjectName(QStringLiteral("mainSplitter"));
    mainSplitter_->addWidget(centre);
    mainSplitter_->addWidget(buildSideColumn());
    mainSplitter_->setStretchFactor(0, 1);
    mainSplitter_->setStretchFactor(1, 0);
    // First-run widths; restoreLayout() replaces them when an earlier session stored others.
    mainSplitter_->setSizes({860, 340});

    statusBar_ = new QStatusBar(this);
    statusBar_->setObjectName(QStringLiteral("status"));
    statusBar_->setSizeGripEnabled(false);
    position_ = new QLabel(statusBar_);
    position_->setObjectName(QStringLiteral("cursorPosition"));
    statusBar_->addPermanentWidget(position_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(2);
    // buildMenus() finds this bar through layout()->menuBar(), so it has to be in place before
    // that call.
    layout->setMenuBar(new QMenuBar(this));
    layout->addWidget(buildMainToolBar());
    layout->addWidget(mainSplitter_, 1);
    layout->addWidget(statusBar_);
    buildMenus();

    connect(document_.get(), &DesignerDocument::modifiedChanged, this,
            &DesignerWindow::updateTitle);
    connect(document_.get(), &DesignerDocument::selectionChanged, this,
            &DesignerWindow::updateActions);
    connect(document_.get(), &DesignerDocument::historyChanged, this,
            &DesignerWindow::updateActions);
    connect(document_.get(), &DesignerDocument::pageChanged, this, &DesignerWindow::syncPageTabs);
    connect(document_.get(), &DesignerDocument::contentChanged, this,
            &DesignerWindow::refreshDetailFields);
    // Called once by hand, because the template may already hold detail bands and no
    // contentChanged arrives for what was there before the connection.
    refreshDetailFields();
    connect(document_.get(), &DesignerDocument::pageChanged, this, &DesignerWindow::updateActions);
    connect(canvas(), &DesignCanvas::cursorMoved, this, [this](QPointF mm) {
        position_->setText(
            QStringLiteral("%1 mm, %2 mm").arg(mm.x(), 0, 'f', 1).arg(mm.y(), 0, 'f', 1));
    });
    // The index that comes with the signal is dropped: editExpression() works on the document's
    // selection.
    connect(canvas(), &DesignCanvas::editRequested, this,
            [this](std::size_t) { editExpression(); });
    connect(canvas(), &DesignCanvas::contextMenuRequested, this, &DesignerWindow::showContextMenu);
    // Keeps the tool buttons in step with the canvas, also when the armed kind changes without a
    // button being clicked. setChecked() does not emit triggered(), so this does not arm or disarm
    // the canvas a second time.
    connect(canvas(), &DesignCanvas::armedKindChanged, this, [this] {
        const auto armed = canvas()->armedKind();
        QAction* tool = armed ? insertAction(*armed) : selectTool_;
        if (tool)
            tool->setChecked(true);
        if (armed)
            statusBar_->showMessage(
                QStringLiteral("Click on the page to place the %1, or drag a rectangle; Esc "
                               "cancels.")
                    .arg(QString::fromUtf8(objectKindTitle(*armed)).toLower()));
        else
            statusBar_->clearMessage();
    });
    // The two connections go opposite ways: a choice in the box sets the area's zoom, and a zoom
    // changed by menu or shortcut is shown in the box.
    connect(area_, &DesignArea::zoomChanged, zoomBox_, &ZoomBox::showZoom);
    connect(zoomBox_, &ZoomBox::zoomChosen, area_, &DesignArea::setZoom);

    // The first state is filled in by hand, since no signal has reported it yet. The splitters and
    // geometry come first, so that the zoom shown afterwards is read from an area whose stored
    // layout has been applied.
    restoreLayout();
    syncPageTabs();
    updateTitle();
    updateActions();
    zoomBox_->showZoom(area_->zoom());
    canvas()->setFocus();
}

// Direct children are enough: each widget deletes its own descendants, and listing those as well
// would delete them twice.
DesignerWindow::~DesignerWindow() {
    // The widgets refer to the document, which is destroyed after this body: they go first.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

DesignCanvas* DesignerWindow::canvas() const {
    return area_->canvas();
}

bool DesignerWindow::isModified() const {
    return document_->isModified();
}

// Gives nullptr for a command that was not built. That is the case for Open and Preview when the
// options do not offer opening, so users of those two test the result.
QAction* DesignerWindow::action(Command command) const {
    const auto found = actions_.find(command);
    return found == actions_.end() ? nullptr : found->second;
}

// Gives nullptr for a kind that was not among the available ones when buildActions() ran; the
// armedKindChanged handler tests for it.
QAction* DesignerWindow::insertAction(ObjectKind kind) const {
    const auto found = insertActions_.find(kind);
    return found == insertActions_.end() ? nullptr : found->second;
}

// The action is owned by the window, stored under its command for action(), and given an object
// name by which it can be found. The shortcut list may be empty. Adding one command twice would
// replace the map entry, while the earlier action would stay on the window with its shortcuts.
QAction* DesignerWindow::addCommand(Command command, const QString& text, const char* name,
                                    const QList<QKeySequence>& shortcuts,
                                    const std::function<void()>& run) {
    auto* created = new QAction(text, this);
    created->setObjectName(QString::fromLatin1(name));
    created->setShortcuts(shortcuts);
    created->setShortcutContext(Qt::WindowShortcut);
    connect(created, &QAction::triggered, this, run);
    addAction(created); // its shortcut works also without a menu entry or button
    actions_[command] = created;
    return created;
}

// Without offersOpen the Open and Preview actions do not exist. The other commands are created in
// either case, and the menu builders and updateActions() use them without a null test, so a
// command removed here must go from those lists too.
void DesignerWindow::buildActions() {
    if (options_.offersOpen) {
        addCommand(Command::Open, QStringLiteral("&Open..."), "actionOpen", {QKeySequence::Open},
                   [this] { openDocument(); });
        addCommand(Command::Preview, QStringLiteral("Pre&view"), "actionPreview",
                   {QKeySequence(Qt::CTRL | Qt::Key_P)}, [this] { previewReport(); });
    }
    addCommand(Command::Save, QStringLiteral("&Save"), "actionSave", {QKeySequence::Save},
               [this] { save(false); });
    addCommand(Command::SaveAs, QStringLiteral("Save &as..."), "actionSaveAs",
               {QKeySequence::SaveAs}, [this] { save(true); });
    addCommand(Command::Close, QStringLiteral("&Close"), "actionClose", {}, [this] { reject(); });
    addCommand(Command::Undo, QStringLiteral("&Undo"), "actionUndo", {QKeySequence::Undo},
               [this] { document_->undo(); });
    addCommand(Command::Redo, QStringLiteral("&Redo"), "actionRedo", {QKeySequence::Redo},
               [this] { document_->redo(); });
    addCommand(Command::Cut, QStringLiteral("Cu&t"), "actionCut", {QKeySequence::Cut}, [this] {
        // Copied before deleteSelection(), after which there would be nothing selected to copy.
        designerClipboard() = document_->selectedObjects();
        document_->deleteSelection();
        updateActions();
    });
    // The shared clipboard sends no signal, so updateActions() is called directly to enable Paste.
    // Otherwise Paste would keep its old state until the next change of selection, history or
    // page.
    addCommand(Command::Copy, QStringLiteral("&Copy"), "actionCopy", {QKeySequence::Copy}, [this] {
        designerClipboard() = document_->selectedObjects();
        updateActions();
    });
    addCommand(Command::Paste, QStringLiteral("&Paste"), "actionPaste", {QKeySequence::Paste},
               [this] { document_->paste(designerClipboard()); });
    addCommand(Command::Delete, QStringLiteral("&Delete"), "actionDelete", {QKeySequence::Delete},
               [this] {
                   // Selected objects and a selected band exclude each other in the document, so
                   // one key can serve both: a band goes with its objects, otherwise the selected
                   // objects go.
                   if (const auto band = document_->selectedBand())
                       document_->deleteBand(*band);
                   else
                       document_->deleteSelection();
               });
    addCommand(Command::SelectAll, QStringLiteral("Select &all"), "actionSelectAll",
               {QKeySequence::SelectAll}, [this] { document_->selectAll(); });
    addCommand(Command::AddPage, QStringLiteral("Add page"), "actionAddPage", {},
               [this] { document_->addPage(); });
    addCommand(Command::DeletePage, QStringLiteral("Delete page"), "actionDeletePage", {},
               [this] { document_->deleteCurrentPage(); });
    addCommand(Command::PageSetup, QStringLiteral("Page setup..."), "actionPageSetup", {},
               [this] { pageSetup(); });
    addCommand(Command::InsertField, QStringLiteral("Insert field"), "actionInsertField", {},
               [this] {
                   // fields_ is set later, by buildFieldPanel(), hence the null test. When the
                   // list has no current field, nothing is inserted.
                   if (const auto field = fields_ ? fields_->currentField() : std::nullopt)
                       insertField(*field);
               });
    addCommand(Command::EditExpression, QStringLiteral("Edit &expression..."),
               "actionEditExpression", {QKeySequence(Qt::CTRL | Qt::Key_E)},
               [this] { editExpression(); });
    addCommand(Command::Help, QStringLiteral("Designer &help"), "actionHelp",
               {QKeySequence::HelpContents}, [this] { showHelp(); });
    buildArrangeActions();
    buildViewActions();
    buildBandActions();

    // One action per available kind, shown by both the object tool bar and the Insert menu.
    for (ObjectKind kind : ObjectKindRegistry::instance().availableKinds()) {
        auto* insert = new QAction(QString::fromUtf8(objectKindTitle(kind)), this);
        insert->setObjectName(QStringLiteral("actionInsert_%1").arg(objectKindName(kind)));
        insert->setToolTip(QStringLiteral("%1: click or drag on the page to place one")
                               .arg(QString::fromUtf8(objectKindTitle(kind))));
        // Checkable because buildObjectToolBar() puts the action into an exclusive group, where
        // the checked one marks the kind about to be placed.
        insert->setCheckable(true);
        // Triggering arms the canvas and changes nothing in the template; the object comes with
        // the click or drag on the page that follows.
        connect(insert, &QAction::triggered, this, [this, kind] { canvas()->armPlacement(kind); });
        insertActions_[kind] = insert;
    }
}

void DesignerWindow::buildArrangeActions() {
    using Edge = DesignerDocument::Edge;
    // `apply` is generic because each lambda passed in has a type of its own. An empty key
    // sequence is turned into an empty list, so that a command without a shortcut registers none.
    const auto add = [this](Command command, const QString& text, const char* name,
                            QKeySequence shortcut, auto apply) {
        addCommand(command, text, name,
                   shortcut.isEmpty() ? QList<QKeySequence>{} : QList<QKeySequence>{shortcut},
                   [this, apply] { apply(*document_); });
    };
    // The reference for the alignments is the document's primary object, the one selected first;
    // the others move to it.
    add(Command::AlignLeft, QStringLiteral("Align left edges"), "actionAlignLeft", {},
        [](DesignerDocument& d) { d.alignSelection(Edge::Left); });
    add(Command::AlignRight, QStringLiteral("Align right edges"), "actionAlignRight", {},
        [](DesignerDocument& d) { d.alignSelection(Edge::Right); });
    add(Command::AlignTop, QStringLiteral("Align top edges"), "actionAlignTop", {},
        [](DesignerDocument& d) { d.alignSelection(Edge::Top); });
    add(Command::AlignBottom, QStringLiteral("Align bottom edges"), "actionAlignBottom", {},
        [](DesignerDocument& d) { d.alignSelection(Edge::Bottom); });
    add(Command::AlignHorizontalCentres, QStringLiteral("Align centres left to right"),
        "actionAlignHorizontalCentres", {},
        [](DesignerDocument& d) { d.alignSelection(Edge::HorizontalCentre); });
    add(Command::AlignVerticalCentres, QStringLiteral("Align centres top to bottom"),
        "actionAlignVerticalCentres", {},
        [](DesignerDocument& d) { d.alignSelection(Edge::VerticalCentre); });
    add(Command::SameWidth, QStringLiteral("Same width"), "actionSameWidth", {},
        [](DesignerDocument& d) { d.matchSize(DesignerDocument::Extent::Width); });
    add(Command::SameHeight, QStringLiteral("Same height"), "actionSameHeight", {},
        [](DesignerDocument& d) { d.matchSize(DesignerDocument::Extent::Height); });
    add(Command::DistributeHorizontally, QStringLiteral("Distribute left to right"),
        "actionDistributeHorizontally", {},
        [](DesignerDocument& d) { d.distributeSelection(DesignerDocument::Axis::Horizontal); });
    add(Command::DistributeVertically, QStringLiteral("Distribute top to bottom"),
        "actionDistributeVertically", {},
        [](DesignerDocument& d) { d.distributeSelection(DesignerDocument::Axis::Vertical); });
    // These two need one selected object, unlike the alignments and sizes above, which need two;
    // updateActions() enables them accordingly.
    add(Command::BringToFront, QStringLiteral("Bring to front"), "actionBringToFront",
        QKeySequence(Qt::CTRL | Qt::Key_BracketRight),
        [](DesignerDocument& d) { d.bringSelectionToFront(); });
    add(Command::SendToBack, QStringLiteral("Send to back"), "actionSendToBack",
        QKeySequence(Qt::CTRL | Qt::Key_BracketLeft),
        [](DesignerDocument& d) { d.sendSelectionToBack(); });
}

void DesignerWindow::buildViewActions() {
    // Ctrl+= is added because on many keyboards plus shares its key with the equals sign and would
    // otherwise need Shift as well.
    addCommand(Command::ZoomIn, QStringLiteral("Zoom in"), "actionZoomIn",
               {QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)},
               [this] { area_->stepZoom(1); });
    addCommand(Command::ZoomOut, QStringLiteral("Zoom out"), "actionZoomOut",
               {QKeySequence::ZoomOut}, [this] { area_->stepZoom(-1); });
    addCommand(Command::ActualSize, QStringLiteral("Real size"), "actionActualSize",
               {QKeySequence(Qt::CTRL | Qt::Key_1)},
               [this] { area_->setZoom(Zoom::defaultZoom()); });
    addCommand(Command::PageWidth, QStringLiteral("Page width"), "actionPageWidth",
               {QKeySequence(Qt::CTRL | Qt::Key_W)}, [this] {
                   area_->setZoom({Zoom::Mode::PageWidth, 100});
               });
    addCommand(Command::WholePage, QStringLiteral("Whole page"), "actionWholePage",
               {QKeySequence(Qt::CTRL | Qt::Key_0)}, [this] {
                   area_->setZoom({Zoom::Mode::WholePage, 100});
               });
}

// Needs the actions of buildActions(), those of the bands included, and creates zoomBox_, which
// the constructor connects to the page area afterwards.
QToolBar* DesignerWindow::buildMainToolBar() {
    mainToolBar_ = new QToolBar(this);
    mainToolBar_->setObjectName(QStringLiteral("designerToolbar"));
    mainToolBar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    if (QAction* openAction = action(Command::Open))
        mainToolBar_->addAction(openAction);
    mainToolBar_->addAction(action(Command::Save));
    mainToolBar_->addSeparator();
    for (Command command : {Command::Undo, Command::Redo, Command::Cut, Command::Copy,
                            Command::Paste, Command::Delete})
        mainToolBar_->addAction(action(command));
    mainToolBar_->addSeparator();
    mainToolBar_->addAction(action(Command::AddPage));
    mainToolBar_->addAction(action(Command::PageSetup));
    // A plain tool button, as no single command stands behind it: with InstantPopup a click opens
    // the menu. The entries are the same actions that the Band menu shows.
    auto* bands = new QToolButton(mainToolBar_);
    bands->setObjectName(QStringLiteral("insertBandButton"));
    bands->setText(QStringLiteral("Insert band"));
    bands->setPopupMode(QToolButton::InstantPopup);
    auto* bandMenu = new QMenu(bands);
    for (const auto& [kind, insert] : insertBandActions_)
        bandMenu->addAction(insert);
    bands->setMenu(bandMenu);
    mainToolBar_->addWidget(bands);
    mainToolBar_->addSeparator();
    QAction* zoomOut = action(Command::ZoomOut);
    // A text-only tool button shows the action's icon text, so the button reads "-" while the View
    // menu keeps "Zoom out".
    zoomOut->setIconText(QStringLiteral("-"));
    mainToolBar_->addAction(zoomOut);
    zoomBox_ = new ZoomBox(mainToolBar_);
    mainToolBar_->addWidget(zoomBox_);
    QAction* zoomIn = action(Command::ZoomIn);
    zoomIn->setIconText(QStringLiteral("+"));
    mainToolBar_->addAction(zoomIn);
    if (QAction* preview = action(Command::Preview)) {
        mainToolBar_->addSeparator();
        mainToolBar_->addAction(preview);
    }
    return mainToolBar_;
}

// Makes the insert actions, one per band kind, and the commands for the selected band. These look
// the selection up when they are triggered, and do nothing if no band is selected by then.
void DesignerWindow::buildBandActions() {
    // kBandKindCount is the value of BandKind::Child plus one, so the loop reaches each kind as
    // long as the enum runs from 0 without gaps and Child stays last.
    for (int k = 0; k < kBandKindCount; ++k) {
        const auto kind = static_cast<BandKind>(k);
        const QString name = QString::fromStdString(bandKindName(kind));
        auto* insert = new QAction(name, this);
        insert->setObjectName(QStringLiteral("actionInsertBand_%1").arg(name));
        insert->setToolTip(QStringLiteral("Insert a %1 band into the page").arg(name));
        connect(insert, &QAction::triggered, this, [this, kind] {
            // The text being edited in place is stored first, because insertBand() moves the
            // selection from its object to the new band.
            canvas()->commitInPlace();
            document_->insertBand(kind);
        });
        insertBandActions_[kind] = insert;
    }
    // Passed to the two commands by value. It holds no more than the window pointer, so the copies
    // stay usable after this method has returned.
    const auto moveSelectedBand = [this](int direction) {
        if (const auto band = document_->selectedBand())
            document_->moveBand(*band, direction);
    };
    addCommand(Command::MoveBandUp, QStringLiteral("Move band up"), "actionMoveBandUp", {},
               [moveSelectedBand] { moveSelectedBand(-1); });
    addCommand(Command::MoveBandDown, QStringLiteral("Move band down"), "actionMoveBandDown", {},
               [moveSelectedBand] { moveSelectedBand(1); });
    addCommand(Command::DeleteBand, QStringLiteral("Delete band"), "actionDeleteBand", {}, [this] {
        if (const auto band = document_->selectedBand())
            document_->deleteBand(*band);
    });
}

// Gives nullptr for a value outside the range that buildBandActions() went through.
QAction* DesignerWindow::insertBandAction(BandKind kind) const {
    const auto found = insertBandActions_.find(kind);
    return found == insertBandActions_.end() ? nullptr : found->second;
}

// Holds the main data set's name, or nothing without one. Detail bands are left out here; their
// fields come from detailFieldGroups().
std::vector<std::string> DesignerWindow::knownDataSets() const {
    std::vector<std::string> names;
    if (const DataSet* dataSet = report_.mainDataSet())
        names.push_back(dataSet->name());
    return names;
}

// Gives one group for each detail band that has both a query and a name, in page and band order.
// The columns come from the host's lookup and are remembered by query text, since
// refreshDetailFields() runs this after each change of the template. Two bands with the same query
// share one lookup but get a group each.
std::vector<FieldGroup> DesignerWindow::detailFieldGroups() const {
    std::vector<FieldGroup> groups;
    for (const Page& page : document_->content().pages) {
        for (const Band& band : page.bands) {
            if (band.kind != BandKind::DetailData || band.query.empty() || band.name.empty())
                continue;
            auto described = describedQueries_.find(band.query);
            if (described == describedQueries_.end()) {
                // A full cache is dropped as a whole, not entry by entry. `described` is the end
                // iterator at this point and is set again by emplace() below, so clearing leaves
                // no iterator in use.
                if (describedQueries_.size() >= 64) // a query typed in leaves one per keystroke
                    describedQueries_.clear();
                FieldGroup columns;
                if (const DetailColumnsLookup& lookup = report_.detailColumnsLookup()) {
                    // A failing lookup becomes the group's problem text instead of breaking off
                    // the refresh. It is remembered like a result, so the same query is not asked
                    // again on the next change.
                    try {
                        columns.columns = lookup(band.query);
                    } catch (const std::exception& error) {
                        columns.problem = error.what();
                    }
                } else {
                    columns.problem = "the host does not describe detail queries";
                }
                described = describedQueries_.emplace(band.query, std::move(columns)).first;
            }
            // A copy, because the remembered entry may serve several bands and must stay free of
            // any one band's name.
            FieldGroup group = described->second;
            group.dataSet = band.name;
            groups.push_back(std::move(group));
        }
    }
    return groups;
}

// Runs after each change of the template, also one that has nothing to do with fields. It
// therefore compares with the groups shown last and leaves the list alone when they are equal.
void DesignerWindow::refreshDetailFields() {
    std::vector<FieldGroup> detail = detailFieldGroups();
    if (detail == shownDetailFields_)
        return;
    shownDetailFields_ = detail;
    std::vector<FieldGroup> groups;
    // The main data set's group comes first. Without a data set an empty group takes that place,
    // so the detail groups start at index 1 either way.
    if (DataSet* dataSet = report_.mainDataSet())
        groups.push_back({dataSet->name(), dataSet->columnNames(), {}});
    else
        groups.push_back({});
    groups.insert(groups.end(), detail.begin(), detail.end());
    fields_->setGroups(groups);
}

// The object kinds down the left of the page, with "Select" to go back to selecting.
QToolBar* DesignerWindow::buildObjectToolBar() {
    // Creates selectTool_ here rather than in buildActions(), as it stands for no Command. It
    // starts out checked, since no kind has been armed yet.
    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("objectToolbar"));
    toolbar->setOrientation(Qt::Vertical);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Exclusive, so checking one tool unchecks the rest. The constructor's armedKindChanged
    // handler depends on this: it checks the right tool and leaves the others to the group.
    auto* tools = new QActionGroup(toolbar);
    tools->setExclusive(true);
    selectTool_ = new QAction(QStringLiteral("Select"), this);
    selectTool_->setObjectName(QStringLiteral("actionSelectTool"));
    selectTool_->setCheckable(true);
    selectTool_->setChecked(true);
    connect(selectTool_, &QAction::triggered, this, [this] { canvas()->disarm(); });
    tools->addAction(selectTool_);
    toolbar->addAction(selectTool_);
    toolbar->addSeparator();
    for (const auto& [kind, insert] : insertActions_) {
        tools->addAction(insert);
        toolbar->addAction(insert);
    }
    return toolbar;
}

void DesignerWindow::buildMenus() {
    // The constructor has put the bar into the layout. The entries are the same actions that the
    // tool bars show, so enabling one in updateActions() reaches its menu entry, button and
    // shortcut together.
    auto* menuBar = qobject_cast<QMenuBar*>(layout()->menuBar());
    QMenu* file = menuBar->addMenu(QStringLiteral("&File"));
    if (QAction* openAction = action(Command::Open))
        file->addAction(openAction);
    file->addAction(action(Command::Save));
    file->addAction(action(Command::SaveAs));
    if (QAction* preview = action(Command::Preview)) {
        file->addSeparator();
        file->addAction(preview);
    }
    file->addSeparator();
    file->addAction(action(Command::Close));
    QMenu* edit = menuBar->addMenu(QStringLiteral("&Edit"));
    for (Command command : {Command::Undo, Command::Redo, Command::Cut, Command::Copy,
                            Command::Paste, Command::Delete, Command::SelectAll})
        edit->addAction(action(command));
    edit->addSeparator();
    edit->addAction(action(Command::EditExpression));
    QMenu* insert = menuBar->addMenu(QStringLiteral("&Insert"));
    for (const auto& [kind, insertKind] : insertActions_)
        insert->addAction(insertKind);
    insert->addSeparator();
    insert->addAction(action(Command::InsertField));
    QMenu* arrange = menuBar->addMenu(QStringLiteral("&Arrange"));
    for (Command command :
         {Command::AlignLeft, Command::AlignRight, Command::AlignTop, Command::AlignBottom,
          Command::AlignHorizontalCentres, Command::AlignVerticalCentres})
        arrange->addAction(action(command));
    arrange->addSeparator();
    for (Command command : {Command::SameWidth, Command::SameHeight,
                            Command::DistributeHorizontally, Command::DistributeVertically})
        arrange->addAction(action(command));
    arrange->addSeparator();
    arrange->addAction(action(Command::BringToFront));
    arrange->addAction(action(Command::SendToBack));
    QMenu* band = menuBar->addMenu(QStringLiteral("&Band"));
    QMenu* insertBand = band->addMenu(QStringLiteral("&Insert band"));
    insertBand->menuAction()->setObjectName(QStringLiteral("menuInsertBand"));
    for (const auto& [kind, insertKind] : insertBandActions_)
        insertBand->addAction(insertKind);
    band->addAction(action(Command::MoveBandUp));
    band->addAction(action(Command::MoveBandDown));
    band->addAction(action(Command::DeleteBand));
    QMenu* page = menuBar->addMenu(QStringLiteral("&Page"));
    page->addAction(action(Command::AddPage));
    page->addAction(action(Command::DeletePage));
    page->addAction(action(Command::PageSetup));
    QMenu* view = menuBar->addMenu(QStringLiteral("&View"));
    for (Command command : {Command::ZoomIn, Command::ZoomOut, Command::ActualSize,
                            Command::PageWidth, Command::WholePage})
        view->addAction(action(command));
    view->addSeparator();
    QAction* grid = view->addAction(QStringLiteral("Show grid"));
    grid->setCheckable(true);
    // The check mark is set before the signal is connected, so filling in the menu does not call
    // back into the canvas. The snap entry follows the same order.
    grid->setChecked(canvas()->showsGrid());
    connect(grid, &QAction::toggled, canvas(), &DesignCanvas::setShowGrid);
    QAction* snap = view->addAction(QStringLiteral("Snap to grid"));
    snap->setCheckable(true);
    snap->setChecked(canvas()->snapsToGrid());
    connect(snap, &QAction::toggled, canvas(), &DesignCanvas::setSnapToGrid);
    QMenu* help = menuBar->addMenu(QStringLiteral("&Help"));
    help->addAction(action(Command::Help));
}

// Works without a data set too: the list then starts empty under the plain title. It needs the
// InsertField action to exist, and the fields of detail bands arrive later through
// refreshDetailFields().
QWidget* DesignerWindow::buildFieldPanel() {
    DataSet* dataSet = report_.mainDataSet();
    auto* box = new QGroupBox(QStringLiteral("Data fields"), this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(4, 4, 4, 4);
    fields_ = new FieldList(dataSet ? dataSet->name() : std::string(),
                            dataSet ? dataSet->columnNames() : std::vector<std::string>{}, box);
    if (dataSet)
        box->setTitle(
            QStringLiteral("Data fields: %1").arg(QString::fromStdString(dataSet->name())));
    connect(fields_, &FieldList::fieldActivated, this, &DesignerWindow::insertField);
    auto* insert = new QPushButton(QStringLiteral("Insert field"), box);
    insert->setObjectName(QStringLiteral("insertField"));
    // Push buttons in a dialog are auto-default, so Return could press this one; in the designer,
    // Return places an armed object on the page.
    insert->setAutoDefault(false);
    // Goes through the action, so the button and the Insert menu share one way of inserting.
    connect(insert, &QPushButton::clicked, action(Command::InsertField), &QAction::trigger);
    layout->addWidget(fields_);
    layout->addWidget(insert);
    return box;
}

// Expects objects_ and properties_ to exist and creates fields_ through buildFieldPanel(). The
// order in which the boxes are added gives their splitter index: 0 objects, 1 properties, 2
// fields. The sizes below, and those stored by keepLayout(), follow that order.
QWidget* DesignerWindow::buildSideColumn() {
    auto* objectBox = new QGroupBox(QStringLiteral("Objects"), this);
    auto* objectLayout = new QVBoxLayout(objectBox);
    objectLayout->setContentsMargins(4, 4, 4, 4);
    objectLayout->addWidget(objects_);
    auto* propertyBox = new QGroupBox(QStringLiteral("Properties"), this);
    auto* propertyLayout = new QVBoxLayout(propertyBox);
    propertyLayout->setContentsMargins(2, 4, 2, 2);
    propertyLayout->addWidget(properties_);

    sideSplitter_ = new QSplitter(Qt::Vertical, this);
    sideSplitter_->setObjectName(QStringLiteral("sideSplitter"));
    sideSplitter_->addWidget(objectBox);
    sideSplitter_->addWidget(propertyBox);
    sideSplitter_->addWidget(buildFieldPanel());
    // The factor goes to index 1 alone, so the properties take the height gained when the window
    // grows.
    sideSplitter_->setStretchFactor(1, 1);
    // Keeps a box from being dragged down to nothing, which would hide it from the user.
    sideSplitter_->setChildrenCollapsible(false);
    // The properties get most of the height: the text and font of a text object show at once.
    sideSplitter_->setSizes({140, 480, 150});
    return sideSplitter_;
}

// On a first run nothing is stored. The geometry is tested for that, while
// QSplitter::restoreState() returns false for an empty array and leaves the sizes from the
// builders. The keys must match those in keepLayout().
void DesignerWindow::restoreLayout() {
    const auto settings = openDesignerSettings();
    if (const QByteArray geometry = settings->value(QStringLiteral("window")).toByteArray();
        !geometry.isEmpty())
        restoreGeometry(geometry);
    mainSplitter_->restoreState(settings->value(QStringLiteral("mainSplitter")).toByteArray());
    sideSplitter_->restoreState(settings->value(QStringLiteral("sideSplitter")).toByteArray());
}

void DesignerWindow::keepLayout() {
    const auto settings = openDesignerSettings();
    settings->setValue(QStringLiteral("window"), saveGeometry());
    settings->setValue(QStringLiteral("mainSplitter"), mainSplitter_->saveState());
    settings->setValue(QStringLiteral("sideSplitter"), sideSplitter_->saveState());
}

// Gathers what an expression can refer to at this moment, so it is called again for each editor
// and each check instead of being kept. When the selection lies in no band, `rows` keeps its
// default.
ExpressionSources DesignerWindow::expressionSources() const {
    ExpressionSources sources;
    if (DataSet* dataSet = report_.mainDataSet()) {
        sources.dataSet = dataSet->name();
        sources.columns = dataSet->columnNames();
    }
    sources.detailFields = detailFieldGroups();
    sources.hostFunctions = options_.hostFunctions;
    if (const auto band = selectionBand())
        sources.rows = *rowsBandOf(document_->page(), *band);
    // Holds the window pointer, so the sources must not outlive the window. A variable is looked
    // up in the report when the function is called, not when the sources are gathered.
    sources.isVariable = [this](std::string_view name) { return report_.hasVariable(name); };
    return sources;
}

// Finds the band the user is working in: the selected band itself, or else the one that holds the
// primary object. There is none when nothing is selected or the primary object belongs to the page
// itself.
std::optional<std::size_t> DesignerWindow::selectionBand() const {
    if (const auto band = document_->selectedBand())
        return band;
    const auto primary = document_->primary();
    const Page& page = document_->page();
    // Indices below the page's own object count belong to no band. Leaving here also keeps the
    // unsigned subtraction below from wrapping around.
    if (!primary || *primary < page.objects.size())
        return std::nullopt;
    // With 2 page objects and bands of 3 and 4 objects, primary index 6 becomes 4. The first band
    // has 3, which leaves 1; that is less than 4, so the result is band 1.
    std::size_t index = *primary - page.objects.size(); // objects of the bands, band by band
    for (std::size_t b = 0; b < page.bands.size(); ++b) {
        if (index < page.bands[b].objects.size())
            return b;
        index -= page.bands[b].objects.size();
    }
    return std::nullopt;
}

// Runs the editor modally. No value means it was cancelled; a text the user emptied and accepted
// is still a value, so callers must test the optional and not the string.
std::optional<std::string> DesignerWindow::runExpressionEditor(ExpressionForm form,
                                                               const std::string& text) {
    ExpressionEditor editor(form, text, expressionSources(), this);
    if (editor.exec() != QDialog::Accepted)
        return std::nullopt;
    return editor.text();
}

// Needs exactly one selected object with an expression. With several selected, or an object for
// which objectExpressions() gives no member, nothing happens. Cancelling the editor leaves the
// document without a new undo step.
void DesignerWindow::editExpression() {
    const auto index = document_->primary();
    if (!index || document_->selection().size() != 1)
        return;
    ExpressionForm form = ExpressionForm::Text;
    // Besides the string, the call reports the form in which the editor has to treat it, replacing
    // the default set above.
    const std::string* current = objectExpressions(*document_->primaryObject(), &form);
    if (!current)
        return;
    const auto edited = runExpressionEditor(form, *current);
    if (!edited)
        return;
    // The write goes through changeObject(), which makes it one undo step. The member is looked up
    // again on `target`, as `current` points to a const object in the document's list.
    document_->changeObject(*index, [&](ReportObject& target) {
        if (std::string* member = objectExpressions(target))
            *member = *edited;
    });
}

// The field goes to the first place that can take it: the in-place editor, the single selected
// object, the selected band, or else a new text at the next free spot. With several objects
// selected, the single-object step is passed over and a new text is made.
void DesignerWindow::insertField(const DataField& field) {
    // An open editor comes before the selection, because its text is not in the document until it
    // is committed. The field lands at the cursor, and the focus goes back there so that typing
    // can go on.
    if (QPlainTextEdit* inPlace = canvas()->inPlaceEditor()) {
        inPlace->insertPlainText(QString::fromStdString(field.textPart()));
        inPlace->setFocus();
        return;
    }
    if (document_->selection().size() == 1) {
        // Succeeds for a barcode or a check box, which take the bare expression as their value.
        // For another kind it returns false with the object unchanged, and the field is tried as
        // part of a text next.
        if (document_->setValueExpression(*document_->primary(), field.expression()))
            return;
        // Without a text editor in the panel the single object cannot take the field, and the code
        // goes on to insert a new text.
        if (QPlainTextEdit* editor = properties_->textEditor()) {
            editor->insertPlainText(QString::fromStdString(field.textPart()));
            editor->setFocus();
            return;
        }
    }
    if (const auto band = document_->selectedBand()) {
        insertFieldIntoBand(*band, field);
        return;
    }
    // The setup function gets the new object, whose kind is Text, so std::get finds a TextObject
    // and does not throw.
    document_->insertObject(ObjectKind::Text, [&](ReportObject& object) {
        std::get<TextObject>(object.content).text = field.textPart();
    });
}

// Puts the field in line with what the band already holds. Accepting the grouping question and
// inserting the text are two undo steps, since changeBand() and insertObjectAt() each record one;
// undoing once removes the text and keeps the condition.
void DesignerWindow::insertFieldIntoBand(std::size_t bandIndex, const DataField& field) {
    const Page& page = document_->page();
    const Band& band = page.bands.at(bandIndex);
    // A group header without a condition is most often grouped on the field it shows.
    if (band.kind == BandKind::GroupHeader && band.condition.empty()) {
        const std::string question = "Group " + band.name + " on " + field.expression() + "?";
        // Any answer but Yes leaves the condition empty, and the field is inserted all the same.
        if (platform::dialogs::messageBox(
                question, kDesignerTitle, platform::dialogs::Buttons::YesNo,
                platform::dialogs::Icon::None, self()) == platform::dialogs::Button::Yes)
            document_->changeBand(bandIndex,
                                  [&](Band& grouped) { grouped.condition = field.expression(); });
    }
    // Beside the band's objects, from its top: fields inserted one after another form a line.
    double x = page.setup.margins.left;
    // With a left margin of 10 mm the first field goes to x = 10 and ends at 40, so the next goes
    // to 42 and the one after to 74. The rightmost end counts, whatever the order of the objects
    // or their height in the band.
    for (const ReportObject& object : page.bands.at(bandIndex).objects)
        x = std::max(x, object.rect.x + object.rect.width + kFieldGapMm);
    // The document gives an object to the band its top lies in, so the band's own top puts the
    // field into this band. bandTops() translates from the band's place in the list to millimetres
    // on the paper.
    const double top = bandTops(page).at(bandIndex);
    // A band 4 mm high gets a field of 4 mm, which does not reach into the band below; a band of
    // 10 mm gets one of 6 mm.
    const double height = std::min(kFieldHeightMm, page.bands.at(bandIndex).height);
    document_->insertObjectAt(ObjectKind::Text, Rect{x, top, kFieldWidthMm, height},
                              [&](ReportObject& object) {
                                  std::get<TextObject>(object.content).text = field.textPart();
                              });
}

// Built anew for each request from the window's shared actions, so the entries are enabled as
// updateActions() last left them. The menu is a local object: exec() returns once it is closed,
// and its submenus go with it.
void DesignerWindow::showContextMenu(QPoint globalPosition) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("designerContextMenu"));
    for (Command command : {Command::Cut, Command::Copy, Command::Paste, Command::Delete})
        menu.addAction(action(command));
    menu.addSeparator();
    menu.addAction(action(Command::EditExpression));
    menu.addSeparator();
    const auto submenu = [&](const QString& title, const char* name,
                             std::initializer_list<Command> commands) {
        QMenu* sub = menu.addMenu(title);
        sub->setObjectName(QString::fromLatin1(name));
        sub->menuAction()->setObjectName(QString::fromLatin1(name));
        for (Command command : commands)
            sub->addAction(action(command));
        // A submenu is greyed when none of its commands can run. With two objects selected, Align
        // and Size open while Distribute, which needs three, is grey. Reading this once is enough,
        // as the menu is rebuilt each time.
        sub->menuAction()->setEnabled(std::any_of(
            commands.begin(), commands.end(), [&](Command c) { return action(c)->isEnabled(); }));
    };
    submenu(QStringLiteral("Align"), "menuAlign",
            {Command::AlignLeft, Command::AlignRight, Command::AlignTop, Command::AlignBottom,
             Command::AlignHorizontalCentres, Command::AlignVerticalCentres});
    submenu(QStringLiteral("Size"), "menuSize", {Command::SameWidth, Command::SameHeight});
    submenu(QStringLiteral("Distribute"), "menuDistribute",
            {Command::DistributeHorizontally, Command::DistributeVertically});
    menu.addSeparator();
    menu.addAction(action(Command::BringToFront));
    menu.addAction(action(Command::SendToBack));
    menu.exec(globalPosition);
}

void DesignerWindow::showHelp() {
    QDialog help(this);
    help.setObjectName(QStringLiteral("designerHelp"));
    help.setWindowTitle(QStringLiteral("Designer help"));
    help.resize(620, 520);
    auto* text = new QTextBrowser(&help);
    text->setHtml(QString::fromUtf8(kHelpText));
    // The Close button has the reject role, so its click arrives as rejected(); accepted() would
    // not be emitted for it.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &help);
    connect(buttons, &QDialogButtonBox::rejected, &help, &QDialog::reject);
    auto* layout = new QVBoxLayout(&help);
    layout->addWidget(text);
    layout->addWidget(buttons);
    help.exec();
}

void DesignerWindow::previewReport() {
    // Only the first designer previews: a page editor's report holds the pages of the preview
    // it was opened from.
    if (!options_.offersOpen)
        return;
    // prepareReport() works on the report and does not see the in-place editor, so text still
    // being typed has to be stored in the template first.
    canvas()->commitInPlace();
    if (prepareReport(report_, self()) != PrepareResult::Done)
        return; // the error box has told why
    PreviewOptions options;
    options.modifyPrepared = false;
    // A template without a name of its own is previewed under the document's name.
    if (report_.preparedReport().reportName.empty())
        report_.preparedReport().reportName = documentName_;
    showPrepared(report_.preparedReport(), self(), options);
}

// Called when the modified mark or the document's name changes. The host's caption stands in for
// the name while the document is untitled; documentName_ itself stays as it is, since save()
// compares it to tell whether a name has been chosen.
void DesignerWindow::updateTitle() {
    const std::string& shownName =
        documentName_ == kUntitledDocument && !options_.untitledCaption.empty()
            ? options_.untitledCaption
            : documentName_;
    // Qt shows "[*]" as an asterisk while the window is marked modified, and hides it otherwise.
    // Both strings go into one arg() call, so a document name that contains "%1" or "%2" is not
    // substituted again.
    setWindowTitle(
        QStringLiteral("%1 - %2[*]")
            .arg(QString::fromLatin1(kDesignerTitle), QString::fromStdString(shownName)));
    setWindowModified(document_->isModified());
}

// Works out the enabled state from the document afresh, without relying on what it was. It runs
// when selection, history or page changes and after the clipboard is filled; a command that
// depends on something else needs its own call.
void DesignerWindow::updateActions() {
    const std::size_t selected = document_->selection().size();
    action(Command::Undo)->setEnabled(document_->canUndo());
    action(Command::Redo)->setEnabled(document_->canRedo());
    for (Command command :
         {Command::Cut, Command::Copy, Command::BringToFront, Command::SendToBack})
        action(command)->setEnabled(selected > 0);
    const auto band = document_->selectedBand();
    const std::size_t bandCount = document_->page().bands.size();
    action(Command::Delete)->setEnabled(selected > 0 || band);
    action(Command::DeleteBand)->setEnabled(band.has_value());
    // A band at either end has no neighbour to swap with. With three bands, index 0 cannot go up,
    // and index 2 cannot go down because 2 + 1 is not less than 3.
    action(Command::MoveBandUp)->setEnabled(band && *band > 0);
    action(Command::MoveBandDown)->setEnabled(band && *band + 1 < bandCount);
    for (Command command : {Command::AlignLeft, Command::AlignRight, Command::AlignTop,
                            Command::AlignBottom, Command::AlignHorizontalCentres,
                            Command::AlignVerticalCentres, Command::SameWidth, Command::SameHeight})
        action(command)->setEnabled(selected >= 2);
    // The outermost two objects keep their places, so there has to be a third to space out between
    // them.
    action(Command::DistributeHorizontally)->setEnabled(selected >= 3);
    action(Command::DistributeVertically)->setEnabled(selected >= 3);
    // primaryObject() is dereferenced after the count test, which guarantees that there is one.
    action(Command::EditExpression)
        ->setEnabled(selected == 1 && objectExpressions(*document_->primaryObject()) != nullptr);
    // The clipboard is shared by the designers of the process, so objects copied in another one
    // enable Paste here at the next update.
    action(Command::Paste)->setEnabled(!designerClipboard().empty());
    action(Command::DeletePage)->setEnabled(document_->pageCount() > 1);
    action(Command::InsertField)->setEnabled(report_.mainDataSet() != nullptr);
}

// Makes the tabs match the document's page count and current page. The signals are blocked because
// adding, removing or selecting a tab can emit currentChanged, which would call setPageIndex()
// while the tabs are half updated.
void DesignerWindow::syncPageTabs() {
    const QSignalBlocker block(pageTabs_);
    // Tabs are removed and added at the end, so a tab's caption keeps matching its position: going
    // from one page to three adds "Page 2" and "Page 3". The tabs carry no other page data, so it
    // does not matter which page was deleted.
    while (pageTabs_->count() > document_->pageCount())
        pageTabs_->removeTab(pageTabs_->count() - 1);
    while (pageTabs_->count() < document_->pageCount())
        pageTabs_->addTab(QStringLiteral("Page %1").arg(pageTabs_->count() + 1));
    pageTabs_->setCurrentIndex(document_->pageIndex());
}

// Returns true when saving may go on: there are no problems, or the user accepts them. On a
// refusal it turns to the page of the first problem and selects the object or band named there.
bool DesignerWindow::acceptExpressionProblems() {
    const auto problems =
        findExpressionProblems(document_->content(), expressionSources().knownColumns());
    if (problems.empty())
        return true;
    std::string text = "These expressions have errors; the report cannot be prepared until they "
                       "are fixed:\n\n";
    // With 11 problems the first 8 are listed, followed by "... and 3 more", which keeps the
    // message box at a readable height.
    for (std::size_t i = 0; i < problems.size() && i < kProblemsListed; ++i)
        text += problems[i].describe() + "\n";
    if (problems.size() > kProblemsListed)
        text += "... and " + std::to_string(problems.size() - kProblemsListed) + " more\n";
    text += "\nSave anyway?";
    using platform::dialogs::Button;
    const Button answer =
        platform::dialogs::messageBox(text, kDesignerTitle, platform::dialogs::Buttons::YesNo,
                                      platform::dialogs::Icon::Warning, self());
    if (answer == Button::Yes)
        return true;
    // Shows the first faulty object, ready to be mended.
    const ObjectProblem& first = problems.front();
    // The page is set first, as objects() and page() below refer to the current page.
    document_->setPageIndex(first.page);
    const auto& objects = document_->objects();
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // A problem without a name matches nothing; without this test it would select the first
        // object whose name is empty.
        if (!first.object.empty() && objects[i].name == first.object) {
            document_->setSelection({i});
            break;
        }
    }
    // Names are shared between objects and bands, so the faulty one may be a band. Selecting it
    // drops any object selection.
    const auto& bands = document_->page().bands;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        if (!first.object.empty() && bands[i].name == first.object)
            document_->selectBand(i);
    }
    statusBar_->showMessage(QStringLiteral("Not saved"), kStatusMilliseconds);
    return false;
}

// Returns whether the document was saved, which settleUnsavedChanges() uses to decide if closing
// or opening may go on. Refusing the expression problems, cancelling the file dialog and a failed
// write all give false.
bool DesignerWindow::save(bool saveAs) {
    canvas()->commitInPlace(); // a text being edited in place is saved as it stands
    if (!acceptExpressionProblems())
        return false;
    // An untitled document has no path yet. Without this, saveToFile() would take the placeholder
    // name for a file name.
    if (documentName_ == kUntitledDocument)
        saveAs = true;
    // A hook without a handler counts as no hook, and the report is saved to a file as usual.
    if (options_.hook && options_.hook->onSaveReport())
        return saveThroughHook(saveAs);
    return saveToFile(saveAs);
}

// Lets the host's handler save the report. It works on a copy of the name, so when it throws,
// documentName_ is still the old one. The result of raiseSaveReport() is not needed, because
// save() has just checked that a handler is set.
bool DesignerWindow::saveThroughHook(bool saveAs) {
    std::string name = documentName_;
    // Starts as true, so a handler that does not touch the flag counts as having saved.
    bool done = true;
    try {
        options_.hook->raiseSaveReport(report_, name, saveAs, done, options_.offersOpen);
    } catch (const std::exception& error) {
        // The handler did not finish: show its error like any failed command; the document
        // keeps its modified mark.
        platform::dialogs::showError(error.what(), self());
        saved(false);
        return false;
    }
    // The handler names the document and says whether it saved (cancelled, failed).
    documentName_ = name.empty() ? std::string(kUntitledDocument) : name;
    // The name is taken over before this call, since the status message and the title show it, and
    // it is taken over even when the handler reports that it did not save.
    saved(done);
    return done;
}

// Writes to the document's current path, or with saveAs to one the user chooses. Cancelling the
// dialog returns false and leaves name, modified mark and status line as they were.
bool DesignerWindow::saveToFile(bool saveAs) {
    std::string path = documentName_;
    if (saveAs) {
        const auto choice = chooseSaveFile(self(), "Save report", {kTemplateType}, true);
        if (!choice)
            return false;
        path = resolveSaveTarget(*choice, {kTemplateType}).path;
    }
    try {
        // The document edits the report's own template, so there is nothing to copy back before
        // writing.
        report_.saveToFile(path);
    } catch (const std::exception& error) {
        platform::dialogs::showError(error.what(), self());
        saved(false);
        return false;
    }
    // Set after the write has succeeded, so a failed Save As leaves the document under its former
    // name.
    documentName_ = path;
    saved(true);
    return true;
}

// The common end of both ways of saving. Success marks the present state as the saved one, so
// undoing back to it later clears the modified mark again; a failure leaves the mark alone.
// documentName_ has to be up to date before the call.
void DesignerWindow::saved(bool done) {
    if (done)
        document_->setModified(false);
    statusBar_->showMessage(
        done ? QStringLiteral("Saved %1").arg(QString::fromStdString(documentName_))
             : QStringLiteral("Not saved"),
        kStatusMilliseconds);
    // Needed beside the modifiedChanged signal: saving an unmodified document under another name
    // changes the title but not the mark.
    updateTitle();
}

// Returns true when the caller may discard the present state: nothing was changed, the user saved
// it, or chose not to keep it. Answering No does not clear the modified mark, so the changes are
// still marked if the caller then stops.
bool DesignerWindow::settleUnsavedChanges() {
    if (!document_->isModified())
        return true;
    using platform::dialogs::Button;
    const Button answer = platform::dialogs::messageBox(
        "Save changes to \"" + documentName_ + "\"?", kDesignerTitle,
        platform::dialogs::Buttons::YesNoCancel, platform::dialogs::Icon::Warning, self());
    switch (answer) {
    case Button::Yes:
        // A save that fails or is cancelled returns false, so the window stays open with the
        // changes in it.
        return save(false);
    case Button::No:
        return true;
    // These buttons do not offer Ok; it is handled like Cancel, and the caller stops.
    case Button::Ok:
    case Button::Cancel:
        break;
    }
    return false;
}

// Unsaved changes are settled before the file is chosen. The name and history are replaced after
// loading has succeeded; cancelling the choice or an error returns before that.
void DesignerWindow::openDocument() {
    if (!options_.offersOpen || !settleUnsavedChanges())
        return;
    const auto choice = chooseOpenFile(self(), "Open report", {kTemplateType, {"All files", "*"}});
    if (!choice)
        return;
    try {
        report_.loadFromFile(choice->path);
    } catch (const std::exception& error) {
        platform::dialogs::showError(error.what(), self());
        return;
    }
    documentName_ = choice->path;
    // The undo steps hold copies of the former template, and the page index and selection refer to
    // it as well, so all of them have to go before the new one is edited.
    document_->reset();
    updateTitle();
}

// A new paper can leave objects off the page, where they would not print: the user is told
// how many and may have them moved back onto the paper (a step of its own, undone apart).
void DesignerWindow::pageSetup() {
    // Starts from the current page's setup; the other pages keep theirs. Cancelling changes
    // nothing and records no undo step.
    PageSetupDialog dialog(document_->page().setup, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    document_->setPageSetup(dialog.pageSetup());
    // Counted after the new setup is applied, as the test is made against the current page's
    // paper. It covers the objects of the bands as well as the page's own.
    const std::size_t off = document_->objectsOffPaper().size();
    if (off == 0)
        return;
    const std::string text =
        (off == 1 ? std::string("1 object lies") : std::to_string(off) + " objects lie") +
        " outside the page and will not print whole. Move " + (off == 1 ? "it" : "them") +
        " back onto the page?";
    if (platform::dialogs::messageBox(text, kDesignerTitle, platform::dialogs::Buttons::YesNo,
                                      platform::dialogs::Icon::Warning,
                                      self()) == platform::dialogs::Button::Yes)
        document_->bringObjectsOntoPaper();
}

// Handles Escape before QDialog does and passes other keys on unchanged.
void DesignerWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // A dialog would close on Escape; the designer backs out of what is under way instead.
        canvas()->cancelInteraction();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// QDialog also sends the title bar's close button through here, so the question about unsaved
// changes covers both ways of closing. The in-place text is stored first; otherwise a change that
// exists in the editor alone would not count as modified and would be lost without a question.
void DesignerWindow::reject() {
    canvas()->commitInPlace();
    if (settleUnsavedChanges())
        QDialog::reject();
}

// QDialog::reject() ends here once closing is agreed. The layout is stored before the base class
// hides the dialog, and whether or not the report was saved.
void DesignerWindow::done(int result) {
    keepLayout();
    QDialog::done(result);
}

} // namespace engine::ui
