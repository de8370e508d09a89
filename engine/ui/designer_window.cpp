/*
 * Builds the designer dialog around one document object and connects commands, views and saving.
 * Menus, toolbar and shortcuts share the same actions, which call the document; its signals then
 * come back to refresh the title, the enabled actions and the page tabs. Saving goes to the host's
 * hook when it handles that, and to a file otherwise. Closing the window or opening another report
 * first passes through settleUnsavedChanges(), which can stop either one. Construction order
 * matters: the actions come first, because the toolbar, field panel and menus look them up.
 */
#include "engine/ui/designer_window.h"

#include "engine/core/report.h"
#include "engine/ui/design_canvas.h"
#include "engine/ui/designer_document.h"
#include "engine/ui/designer_hook.h"
#include "engine/ui/file_choice.h"
#include "engine/ui/page_setup_dialog.h"
#include "engine/ui/property_panel.h"

#include <QAction>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabBar>
#include <QToolBar>
#include <QVBoxLayout>

namespace engine::ui {

namespace {

// Objects copied in any designer of the process, for Paste.
std::vector<ReportObject>& designerClipboard() {
    // Holds copies of the objects in a function-local static, so they outlive the window and the
    // document they were taken from.
    static std::vector<ReportObject> objects;
    return objects;
}

// Serves as the filter of the file dialogs and as the source of the extension added to a path
// typed without one.
const FileType kTemplateType{"Report files", "*.frf"};

} // namespace

DesignerWindow::DesignerWindow(Report& report, const DesignerOptions& options, QWidget* parent)
    : QDialog(parent), report_(report), options_(options),
      document_(std::make_unique<DesignerDocument>(report)) {
    setObjectName(QStringLiteral("designerWindow"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    resize(1180, 800);

    // Must come before the toolbar, buildFieldPanel() and buildMenus(), which all fetch their
    // actions from the maps filled here.
    buildActions();

    area_ = new DesignArea(*document_, this);
    properties_ = new PropertyPanel(*document_, this);
    pageTabs_ = new QTabBar(this);
    pageTabs_->setObjectName(QStringLiteral("pageTabs"));
    pageTabs_->setShape(QTabBar::RoundedSouth);
    // QTabBar reports -1 when it has no current tab, which must not be passed on, as
    // setPageIndex() would clamp it to the first page.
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

    auto* sideColumn = new QSplitter(Qt::Vertical, this);
    sideColumn->addWidget(properties_);
    sideColumn->addWidget(buildFieldPanel());
    sideColumn->setStretchFactor(0, 3);
    sideColumn->setStretchFactor(1, 1);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(pageColumn);
    splitter->addWidget(sideColumn);
    splitter->setStretchFactor(0, 1);
    splitter->setSizes({860, 300});

    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("designerToolbar"));
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Open is the one command that may be missing, depending on the options, so it alone is
    // checked before use.
    if (QAction* openAction = action(Command::Open))
        toolbar->addAction(openAction);
    toolbar->addAction(action(Command::Save));
    toolbar->addSeparator();
    for (Command command : {Command::Undo, Command::Redo, Command::Cut, Command::Copy,
                            Command::Paste, Command::Delete})
        toolbar->addAction(action(command));
    toolbar->addSeparator();
    for (const auto& [kind, insert] : insertActions_)
        toolbar->addAction(insert);
    toolbar->addSeparator();
    toolbar->addAction(action(Command::AddPage));
    toolbar->addAction(action(Command::PageSetup));

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 4);
    auto* menuBar = new QMenuBar(this);
    layout->setMenuBar(menuBar);
    layout->addWidget(toolbar);
    layout->addWidget(splitter, 1);
    layout->addWidget(status_);
    // Comes after setMenuBar(), because buildMenus() gets the bar back from the layout, and after
    // the design area, whose canvas supplies the state of the View entries.
    buildMenus();

    // From here on the document drives the window: commands change the document and do not refresh
    // the window for it, relying on these signals to do so.
    connect(document_.get(), &DesignerDocument::modifiedChanged, this,
            &DesignerWindow::updateTitle);
    connect(document_.get(), &DesignerDocument::selectionChanged, this,
            &DesignerWindow::updateActions);
    connect(document_.get(), &DesignerDocument::historyChanged, this,
            &DesignerWindow::updateActions);
    connect(document_.get(), &DesignerDocument::pageChanged, this, &DesignerWindow::syncPageTabs);
    connect(document_.get(), &DesignerDocument::pageChanged, this, &DesignerWindow::updateActions);
    connect(canvas(), &DesignCanvas::cursorMoved, this, [this](QPointF mm) {
        status_->setText(
            QStringLiteral("%1 mm, %2 mm").arg(mm.x(), 0, 'f', 1).arg(mm.y(), 0, 'f', 1));
    });
    // An edit request moves the focus to the property panel's text editor; for a selection without
    // main text there is none and nothing happens.
    connect(canvas(), &DesignCanvas::editRequested, this, [this] {
        if (QPlainTextEdit* editor = properties_->textEditor())
            editor->setFocus();
    });

    // The document was set up before the signals were connected, so the first state has to be
    // fetched by hand.
    syncPageTabs();
    updateTitle();
    updateActions();
    canvas()->setFocus();
}

// Just the direct children are listed, since deleting a widget deletes its descendants too; a
// recursive list would hold pointers to widgets already gone.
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

// Returns nullptr for a command that was not created, which happens for Open when the options do
// not offer it. The other commands exist once buildActions() has run, and callers use them
// unchecked.
QAction* DesignerWindow::action(Command command) const {
    const auto found = actions_.find(command);
    return found == actions_.end() ? nullptr : found->second;
}

QAction* DesignerWindow::insertAction(ObjectKind kind) const {
    const auto found = insertActions_.find(kind);
    return found == insertActions_.end() ? nullptr : found->second;
}

// Creates each command once and files it by its key, so that enabling or disabling it shows in the
// menu and the toolbar alike.
void DesignerWindow::buildActions() {
    const auto add = [this](Command command, const QString& text, const char* name,
                            QKeySequence shortcut, auto slot) {
        auto* created = new QAction(text, this);
        created->setObjectName(QString::fromLatin1(name));
        created->setShortcut(shortcut);
        created->setShortcutContext(Qt::WindowShortcut);
        connect(created, &QAction::triggered, this, slot);
        // Attaching the action to the window itself makes its shortcut work independently of the
        // menus and toolbars that show it.
        addAction(created);
        actions_[command] = created;
    };
    if (options_.offersOpen)
        add(Command::Open, QStringLiteral("&Open..."), "actionOpen", QKeySequence::Open,
            [this] { open(); });
    add(Command::Save, QStringLiteral("&Save"), "actionSave", QKeySequence::Save,
        [this] { save(false); });
    add(Command::SaveAs, QStringLiteral("Save &as..."), "actionSaveAs", QKeySequence::SaveAs,
        [this] { save(true); });
    // Goes through reject(), so that closing by command asks about unsaved changes as well.
    add(Command::Close, QStringLiteral("&Close"), "actionClose", QKeySequence(),
        [this] { reject(); });
    add(Command::Undo, QStringLiteral("&Undo"), "actionUndo", QKeySequence::Undo,
        [this] { document_->undo(); });
    add(Command::Redo, QStringLiteral("&Redo"), "actionRedo", QKeySequence::Redo,
        [this] { document_->redo(); });
    // The copies must be taken before the deletion empties the selection.
    add(Command::Cut, QStringLiteral("Cu&t"), "actionCut", QKeySequence::Cut, [this] {
        designerClipboard() = document_->selectedObjects();
        document_->deleteSelection();
        updateActions();
    });
    // Copying changes nothing in the document, so no signal arrives; the explicit update is what
    // enables Paste after the first copy.
    add(Command::Copy, QStringLiteral("&Copy"), "actionCopy", QKeySequence::Copy, [this] {
        designerClipboard() = document_->selectedObjects();
        updateActions();
    });
    add(Command::Paste, QStringLiteral("&Paste"), "actionPaste", QKeySequence::Paste,
        [this] { document_->paste(designerClipboard()); });
    add(Command::Delete, QStringLiteral("&Delete"), "actionDelete", QKeySequence::Delete,
        [this] { document_->deleteSelection(); });
    add(Command::SelectAll, QStringLiteral("Select &all"), "actionSelectAll",
        QKeySequence::SelectAll, [this] { document_->selectAll(); });
    add(Command::AddPage, QStringLiteral("Add page"), "actionAddPage", QKeySequence(),
        [this] { document_->addPage(); });
    add(Command::DeletePage, QStringLiteral("Delete page"), "actionDeletePage", QKeySequence(),
        [this] { document_->deleteCurrentPage(); });
    add(Command::PageSetup, QStringLiteral("Page setup..."), "actionPageSetup", QKeySequence(),
        [this] { pageSetup(); });
    add(Command::InsertField, QStringLiteral("Insert field"), "actionInsertField", QKeySequence(),
        [this] {
            // fields_ is still null while the actions are being built and is set later by
            // buildFieldPanel(). Without a current item in the list, the command does nothing.
            if (QListWidgetItem* item = fields_ ? fields_->currentItem() : nullptr)
                insertField(item->text().toStdString());
        });

    // The registry decides which kinds get an insert command, so a kind that is not available
    // appears in neither the menu nor the toolbar.
    for (ObjectKind kind : ObjectKindRegistry::instance().availableKinds()) {
        auto* insert = new QAction(QString::fromUtf8(objectKindTitle(kind)), this);
        insert->setObjectName(QStringLiteral("actionInsert_%1").arg(objectKindName(kind)));
        insert->setToolTip(QStringLiteral("Insert %1").arg(objectKindTitle(kind)));
        connect(insert, &QAction::triggered, this, [this, kind] {
            document_->insertObject(kind);
            // Gives the keyboard to the canvas, where the new object is now selected.
            canvas()->setFocus();
        });
        insertActions_[kind] = insert;
    }
}

void DesignerWindow::buildMenus() {
    // The cast finds the bar the constructor put into the layout; that must have happened already,
    // as the result is used unchecked.
    auto* menuBar = qobject_cast<QMenuBar*>(layout()->menuBar());
    QMenu* file = menuBar->addMenu(QStringLiteral("&File"));
    if (QAction* openAction = action(Command::Open))
        file->addAction(openAction);
    file->addAction(action(Command::Save));
    file->addAction(action(Command::SaveAs));
    file->addSeparator();
    file->addAction(action(Command::Close));
    QMenu* edit = menuBar->addMenu(QStringLiteral("&Edit"));
    for (Command command : {Command::Undo, Command::Redo, Command::Cut, Command::Copy,
                            Command::Paste, Command::Delete, Command::SelectAll})
        edit->addAction(action(command));
    QMenu* insert = menuBar->addMenu(QStringLiteral("&Insert"));
    for (const auto& [kind, insertKind] : insertActions_)
        insert->addAction(insertKind);
    insert->addSeparator();
    insert->addAction(action(Command::InsertField));
    QMenu* page = menuBar->addMenu(QStringLiteral("&Page"));
    page->addAction(action(Command::AddPage));
    page->addAction(action(Command::DeletePage));
    page->addAction(action(Command::PageSetup));
    QMenu* view = menuBar->addMenu(QStringLiteral("&View"));
    QAction* grid = view->addAction(QStringLiteral("Show grid"));
    grid->setCheckable(true);
    // The check mark is set before the signal is connected, so taking over the canvas's state does
    // not call back into the canvas. The snap entry below follows the same order.
    grid->setChecked(canvas()->showsGrid());
    connect(grid, &QAction::toggled, canvas(), &DesignCanvas::setShowGrid);
    QAction* snap = view->addAction(QStringLiteral("Snap to grid"));
    snap->setCheckable(true);
    snap->setChecked(canvas()->snapsToGrid());
    connect(snap, &QAction::toggled, canvas(), &DesignCanvas::setSnapToGrid);
}

QWidget* DesignerWindow::buildFieldPanel() {
    auto* box = new QGroupBox(QStringLiteral("Data fields"), this);
    auto* layout = new QVBoxLayout(box);
    fields_ = new QListWidget(box);
    fields_->setObjectName(QStringLiteral("fieldList"));
    // A report without a main data set keeps the plain title and an empty list; updateActions()
    // disables the insert command in that case.
    if (DataSet* dataSet = report_.mainDataSet()) {
        box->setTitle(
            QStringLiteral("Data fields: %1").arg(QString::fromStdString(dataSet->name())));
        for (const std::string& column : dataSet->columnNames())
            fields_->addItem(QString::fromStdString(column));
    }
    connect(fields_, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { insertField(item->text().toStdString()); });
    auto* insert = new QPushButton(QStringLiteral("Insert field"), box);
    insert->setObjectName(QStringLiteral("insertField"));
    // Push buttons in a QDialog are auto-default, so without this, pressing Enter elsewhere in the
    // window could insert a field.
    insert->setAutoDefault(false);
    // The button triggers the action instead of calling insertField(), so it follows the action's
    // enabled state: a disabled QAction ignores trigger().
    connect(insert, &QPushButton::clicked, action(Command::InsertField), &QAction::trigger);
    layout->addWidget(fields_);
    layout->addWidget(insert);
    return box;
}

void DesignerWindow::insertField(const std::string& column) {
    DataSet* dataSet = report_.mainDataSet();
    if (!dataSet)
        return;
    // For a data set named Orders and a column Total this gives [Orders."Total"]. The quotes
    // around the column are part of the expression.
    const std::string field = "[" + dataSet->name() + ".\"" + column + "\"]";
    // With a text editor in the panel, the field goes in at its cursor, replacing any selected
    // text. Otherwise a new text object is created that holds just the field.
    if (QPlainTextEdit* editor = properties_->textEditor()) {
        editor->insertPlainText(QString::fromStdString(field));
        editor->setFocus();
        return;
    }
    document_->insertObject(ObjectKind::Text, [&](ReportObject& object) {
        if (auto* text = std::get_if<TextObject>(&object.content))
            text->text = field;
    });
}

void DesignerWindow::updateTitle() {
    // Qt replaces the [*] with its modified mark when setWindowModified(true) is in force, so the
    // placeholder must stay in the title.
    setWindowTitle(
        QStringLiteral("Report designer - %1[*]").arg(QString::fromStdString(documentName_)));
    setWindowModified(document_->isModified());
}

// Runs on selection, history and page signals. The clipboard sends no signal, so code that fills
// it must call this itself.
void DesignerWindow::updateActions() {
    const bool selected = !document_->selection().empty();
    action(Command::Undo)->setEnabled(document_->canUndo());
    action(Command::Redo)->setEnabled(document_->canRedo());
    action(Command::Cut)->setEnabled(selected);
    action(Command::Copy)->setEnabled(selected);
    action(Command::Delete)->setEnabled(selected);
    action(Command::Paste)->setEnabled(!designerClipboard().empty());
    action(Command::DeletePage)->setEnabled(document_->pageCount() > 1);
    action(Command::InsertField)->setEnabled(report_.mainDataSet() != nullptr);
}

void DesignerWindow::syncPageTabs() {
    // Adding or removing tabs can change the current tab. Without the blocker, currentChanged
    // would reach setPageIndex() and switch the document's page in the middle of the update.
    const QSignalBlocker block(pageTabs_);
    // Tabs are named by position, so only their number has to match: deleting the first of three
    // pages removes the tab "Page 3" and leaves "Page 1" and "Page 2".
    while (pageTabs_->count() > document_->pageCount())
        pageTabs_->removeTab(pageTabs_->count() - 1);
    while (pageTabs_->count() < document_->pageCount())
        pageTabs_->addTab(QStringLiteral("Page %1").arg(pageTabs_->count() + 1));
    pageTabs_->setCurrentIndex(document_->pageIndex());
}

// Returns whether the save went through; settleUnsavedChanges() relies on this to keep the window
// open after a failed or cancelled save. A document still called kUntitledDocument has no path
// yet, so a plain save becomes a save under a new name.
bool DesignerWindow::save(bool saveAs) {
    if (documentName_ == kUntitledDocument)
        saveAs = true;
    if (options_.hook && options_.hook->onSaveReport())
        return saveThroughHook(saveAs);
    return saveToFile(saveAs);
}

bool DesignerWindow::saveThroughHook(bool saveAs) {
    // The handler works on a copy of the name, so documentName_ stays as it was if the handler
    // throws.
    std::string name = documentName_;
    bool saved = true;
    try {
        options_.hook->raiseSaveReport(report_, name, saveAs, saved, options_.offersOpen);
    } catch (const std::exception& error) {
        // The handler did not finish: show its error like any failed command; the document
        // keeps its modified mark.
        platform::dialogs::showError(error.what(), self());
        return false;
    }
    // The handler owns the outcome: whatever it reported, the designer counts the document as
    // saved and takes the name it left.
    documentName_ = name.empty() ? std::string(kUntitledDocument) : name;
    // `saved` is not consulted here. Clearing the modified mark updates the title only when the
    // mark flips, so updateTitle() is called as well to show a changed name.
    document_->setModified(false);
    updateTitle();
    return true;
}

bool DesignerWindow::saveToFile(bool saveAs) {
    std::string path = documentName_;
    if (saveAs) {
        const auto choice = chooseSaveFile(self(), "Save report", {kTemplateType}, true);
        if (!choice)
            return false;
        path = choice->path;
        // A chosen name "invoice" gets the extension of the template type, while "invoice.v2"
        // already has a suffix and stays as it is.
        if (QFileInfo(QString::fromStdString(path)).suffix().isEmpty())
            path += firstExtension(kTemplateType);
    }
    try {
        report_.saveToFile(path);
    } catch (const std::exception& error) {
        platform::dialogs::showError(error.what(), self());
        return false;
    }
    // Reached only after a successful write. On an error the document keeps its former name and
    // its modified mark, so the user can try again.
    documentName_ = path;
    document_->setModified(false);
    updateTitle();
    return true;
}

// True means the caller may go on and discard the current state. Yes passes on the result of
// save(), so cancelling the file dialog there also stops the caller. No goes on without saving,
// and other answers stop it.
bool DesignerWindow::settleUnsavedChanges() {
    if (!document_->isModified())
        return true;
    using platform::dialogs::Button;
    const Button answer = platform::dialogs::messageBox(
        "Save changes to \"" + documentName_ + "\"?", "Report designer",
        platform::dialogs::Buttons::YesNoCancel, platform::dialogs::Icon::Warning, self());
    switch (answer) {
    case Button::Yes:
        return save(false);
    case Button::No:
        return true;
    case Button::Ok:
    case Button::Cancel:
        break;
    }
    return false;
}

void DesignerWindow::open() {
    // Unsaved changes are settled before the file dialog opens, so cancelling that question means
    // no file is asked for.
    if (!options_.offersOpen || !settleUnsavedChanges())
        return;
    const auto choice = chooseOpenFile(self(), "Open report", {kTemplateType, {"All files", "*"}});
    if (!choice)
        return;
    try {
        report_.loadFromFile(choice->path);
    } catch (const std::exception& error) {
        platform::dialogs::showError(error.what(), self());
        // Name, history and modified mark are left alone when loading throws; they are replaced
        // only after it succeeded.
        return;
    }
    documentName_ = choice->path;
    // The report now holds another template behind the document's back. reset() drops the old
    // history and selection and makes the views read everything again.
    document_->reset();
    updateTitle();
}

void DesignerWindow::pageSetup() {
    PageSetupDialog dialog(document_->page().setup, this);
    // The dialog starts from the current page's setup. An accepted change is one undoable step,
    // and accepting it unchanged records none.
    if (dialog.exec() == QDialog::Accepted)
        document_->setPageSetup(dialog.pageSetup());
}

// QDialog sends both Escape and the window's close button here, so this one check covers every
// such way out. Not calling the base method keeps the dialog open.
void DesignerWindow::reject() {
    if (settleUnsavedChanges())
        QDialog::reject();
}

} // namespace engine::ui
