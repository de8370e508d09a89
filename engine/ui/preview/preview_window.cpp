/*
 * Shows a prepared report in a dialog with a toolbar, a find bar and a PageView, and runs the
 * commands for opening, saving, printing, searching, page setup and page editing. The window works
 * on the caller's report by reference, so loading, page setup and editing change that report
 * itself. Commands that replace or alter pages end in reloadPages, which hands them to the view
 * again, recomputes the zoom and shows a page. current_ mirrors the view's current page, and hit_
 * holds the last search result, from which updateHighlight marks an object.
 */
#include "engine/ui/preview/preview_window.h"

#include "engine/core/export_filter.h"
#include "engine/core/report.h"
#include "engine/export/formats/export_filters.h"
#include "engine/render/object_text.h"
#include "engine/ui/common/file_choice.h"
#include "engine/ui/common/page_painter.h"
#include "engine/ui/common/page_setup_dialog_internal.h"
#include "engine/ui/common/printing_internal.h"
#include "engine/ui/designer/designer_document.h"
#include "engine/ui/designer/designer_hook.h"
#include "engine/ui/designer/designer_window.h"
#include "engine/ui/preview/page_view.h"
#include "platform/dialogs/dialogs.h"
#include "platform/text/secret.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

namespace engine::ui {

namespace {

const FileType kPreparedType{"Prepared report", "*.frp"};

} // namespace

// The report is held by reference and must outlive the window; source may be null. The order of
// construction matters: buildToolbar connects to view_, and setPages emits currentPageChanged,
// whose handler uses the page number field and the actions, so these must exist before it.
// applyZoom follows setPages because fitting needs a page's paper size.
PreviewWindow::PreviewWindow(PreparedReport& report, Report* source, const PreviewOptions& options,
                             QWidget* parent)
    : QDialog(parent), report_(report), source_(source), zoom_(options.initialZoom) {
    setObjectName(QStringLiteral("previewWindow"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setWindowTitle(
        report_.reportName.empty()
            ? QStringLiteral("Preview")
            : QStringLiteral("Preview - %1").arg(QString::fromStdString(report_.reportName)));
    resize(980, 820);

    view_ = new PageView(this);
    view_->viewport()->installEventFilter(this); // fitting zooms follow the window's size
    connect(view_, &PageView::currentPageChanged, this, [this](int index) {
        current_ = index;
        updateNavigation();
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(buildToolbar(options));
    buildFindBar();
    layout->addWidget(findBar_);
    layout->addWidget(view_, 1);

    view_->setPages(&report_.pages);
    applyZoom();
    showPage(0);
}

PreviewWindow::~PreviewWindow() = default;

// An unavailable command gets no action at all, so its shortcut is dead too and action() returns
// null for it. The window owns the created actions as their Qt parent.
QAction* PreviewWindow::addCommand(Command command, const QString& text, const char* name,
                                   const QKeySequence& shortcut, bool available) {
    if (!available)
        return nullptr;
    auto* created = new QAction(text, this);
    created->setObjectName(QString::fromLatin1(name));
    if (!shortcut.isEmpty())
        created->setShortcut(shortcut);
    addAction(created); // shortcuts work also for commands without a toolbar button
    actions_[command] = created;
    return created;
}

QAction* PreviewWindow::action(Command command) const {
    const auto found = actions_.find(command);
    return found == actions_.end() ? nullptr : found->second;
}

QToolBar* PreviewWindow::buildToolbar(const PreviewOptions& options) {
    const PreviewButtons& buttons = options.buttons;
    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("previewToolbar"));
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);

    // Connects an action and puts it on the toolbar; the null that addCommand returns for an
    // unavailable command is skipped.
    const auto wire = [this, toolbar](QAction* command, auto slot) {
        if (!command)
            return;
        connect(command, &QAction::triggered, this, slot);
        toolbar->addAction(command);
    };

    wire(addCommand(Command::Load, QStringLiteral("Open..."), "actionLoad", QKeySequence::Open,
                    buttons.contains(PreviewButton::Load)),
         [this] { load(); });
    wire(addCommand(Command::Save, QStringLiteral("Save..."), "actionSave", QKeySequence::Save,
                    buttons.contains(PreviewButton::Save)),
         [this] { save(); });
    wire(addCommand(Command::Print, QStringLiteral("Print..."), "actionPrint", QKeySequence::Print,
                    buttons.contains(PreviewButton::Print)),
         [this] { print(); });
    toolbar->addSeparator();

    // Home and End as well, as in a PDF viewer; the find field and the page number keep them
    // for their text while they have the focus.
    wire(addCommand(Command::FirstPage, QStringLiteral("First"), "actionFirstPage",
                    QKeySequence(Qt::CTRL | Qt::Key_Home), true),
         [this] { showPage(0); });
    // setShortcuts replaces the single shortcut given above, so the Ctrl combination is listed
    // again. The action can be used unchecked because it is created with available set to true.
    action(Command::FirstPage)
        ->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Home), QKeySequence(Qt::Key_Home)});
    wire(addCommand(Command::PreviousPage, QStringLiteral("Previous"), "actionPreviousPage",
                    QKeySequence(Qt::Key_PageUp), true),
         [this] { showPage(current_ - 1); });
    pageNumber_ = new QSpinBox(toolbar);
    pageNumber_->setObjectName(QStringLiteral("pageNumber"));
    // Without keyboard tracking valueChanged waits until the entry is finished; otherwise typing
    // 12 would jump to page 1 first.
    pageNumber_->setKeyboardTracking(false);
    connect(pageNumber_, &QSpinBox::valueChanged, this, [this](int value) { showPage(value - 1); });
    toolbar->addWidget(pageNumber_);
    pageTotal_ = new QLabel(toolbar);
    pageTotal_->setObjectName(QStringLiteral("pageTotal"));
    toolbar->addWidget(pageTotal_);
    wire(addCommand(Command::NextPage, QStringLiteral("Next"), "actionNextPage",
                    QKeySequence(Qt::Key_PageDown), true),
         [this] { showPage(current_ + 1); });
    wire(addCommand(Command::LastPage, QStringLiteral("Last"), "actionLastPage",
                    QKeySequence(Qt::CTRL | Qt::Key_End), true),
         [this] { showPage(pageCount() - 1); });
    action(Command::LastPage)
        ->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_End), QKeySequence(Qt::Key_End)});
    toolbar->addSeparator();

    if (buttons.contains(PreviewButton::Zoom)) {
        zoomBox_ = new ZoomBox(toolbar);
        // A fitting choice carries no percentage of its own here, so the last one stays in zoom_
        // and is still there when the mode changes back.
        connect(zoomBox_, &ZoomBox::zoomChosen, this, [this](Zoom chosen) {
            setZoom(
                {chosen.mode, chosen.mode == Zoom::Mode::Percent ? chosen.percent : zoom_.percent});
        });
        toolbar->addWidget(zoomBox_);
    }
    const bool zoom = buttons.contains(PreviewButton::Zoom);
    // The view just reports wheel steps and does not zoom itself, so leaving this unconnected
    // makes Ctrl+wheel do nothing when zooming is not offered.
    if (zoom) // Ctrl+wheel zooms about the pointer, as in a PDF viewer
        connect(view_, &PageView::zoomStepRequested, this,
                [this](int direction, QPoint anchor) { stepZoom(direction, anchor); });
    wire(addCommand(Command::ZoomOut, QStringLiteral("-"), "actionZoomOut", QKeySequence::ZoomOut,
                    zoom),
         [this] { stepZoom(-1); });
    wire(addCommand(Command::ZoomIn, QStringLiteral("+"), "actionZoomIn", QKeySequence::ZoomIn,
                    zoom),
         [this] { stepZoom(1); });
    // The fitting zooms are in the zoom list; their actions carry the shortcuts.
    if (QAction* fitWidth = addCommand(Command::PageWidth, QStringLiteral("Page width"),
                                       "actionPageWidth", QKeySequence(Qt::CTRL | Qt::Key_W), zoom))
        connect(fitWidth, &QAction::triggered, this, [this] {
            setZoom({Zoom::Mode::PageWidth, zoom_.percent});
        });
    if (QAction* fitPage = addCommand(Command::WholePage, QStringLiteral("Whole page"),
                                      "actionWholePage", QKeySequence(Qt::CTRL | Qt::Key_0), zoom))
        connect(fitPage, &QAction::triggered, this, [this] {
            setZoom({Zoom::Mode::WholePage, zoom_.percent});
        });
    toolbar->addSeparator();

    const bool find = buttons.contains(PreviewButton::Find);
    wire(addCommand(Command::Find, QStringLiteral("Find..."), "actionFind", QKeySequence::Find,
                    find),
         [this] { openFindBar(); });
    if (QAction* next = addCommand(Command::FindNext, QStringLiteral("Find next"), "actionFindNext",
                                   QKeySequence::FindNext, find)) {
        // Find next works with the find bar hidden as long as its field still holds text; with an
        // empty field it opens the bar instead.
        connect(next, &QAction::triggered, this, [this] {
            if (findEdit_->text().isEmpty())
                openFindBar();
            else
                findNext(findEdit_->text(), matchCase_->isChecked());
        });
    }
    wire(addCommand(Command::PageSetup, QStringLiteral("Page setup..."), "actionPageSetup",
                    QKeySequence(), buttons.contains(PreviewButton::PageSetup)),
         [this] { pageSetup(); });
    wire(addCommand(Command::EditPage, QStringLiteral("Edit page..."), "actionEditPage",
                    QKeySequence(), options.modifyPrepared),
         [this] { editPage(); });
    toolbar->addSeparator();
    wire(addCommand(Command::Close, QStringLiteral("Close"), "actionClose", QKeySequence(),
                    buttons.contains(PreviewButton::Exit)),
         [this] { close(); });
    return toolbar;
}

void PreviewWindow::buildFindBar() {
    findBar_ = new QWidget(this);
    findBar_->setObjectName(QStringLiteral("findBar"));
    auto* layout = new QHBoxLayout(findBar_);
    layout->setContentsMargins(6, 3, 6, 3);
    layout->addWidget(new QLabel(QStringLiteral("Find:"), findBar_));
    findEdit_ = new QLineEdit(findBar_);
    findEdit_->setObjectName(QStringLiteral("findText"));
    layout->addWidget(findEdit_, 1);
    matchCase_ = new QCheckBox(QStringLiteral("Match case"), findBar_);
    matchCase_->setObjectName(QStringLiteral("matchCase"));
    layout->addWidget(matchCase_);
    auto* next = new QPushButton(QStringLiteral("Find next"), findBar_);
    next->setObjectName(QStringLiteral("findNext"));
    // Push buttons in a QDialog are auto-default, so Enter in the find field would click this one
    // as well as emit returnPressed and search twice.
    next->setAutoDefault(false);
    layout->addWidget(next);
    findStatus_ = new QLabel(findBar_);
    findStatus_->setObjectName(QStringLiteral("findStatus"));
    layout->addWidget(findStatus_);
    const auto search = [this] {
        if (!findEdit_->text().isEmpty())
            findNext(findEdit_->text(), matchCase_->isChecked());
    };
    connect(next, &QPushButton::clicked, this, search);
    connect(findEdit_, &QLineEdit::returnPressed, this, search);
    // Changed text makes the old hit meaningless. Clearing it lets the next search start at the
    // current page with its first object, and takes the old mark off the page.
    connect(findEdit_, &QLineEdit::textEdited, this, [this] {
        hit_.reset();
        findStatus_->clear();
        updateHighlight();
    });
    findBar_->hide();
}

void PreviewWindow::openFindBar() {
    findBar_->show();
    findEdit_->setFocus();
    findEdit_->selectAll();
}

// The text and the hit are kept, so the mark stays on the page and Find next goes on from there.
void PreviewWindow::closeFindBar() {
    findBar_->hide();
    view_->setFocus();
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
    // QDialog closes on Escape. While the focus is inside the find bar, the key closes that bar
    // instead of the whole preview.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
        findBar_->isVisible() && findBar_->isAncestorOf(focusWidget())) {
        closeFindBar();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

int PreviewWindow::pageCount() const {
    return static_cast<int>(report_.pages.size());
}

// The view clamps the index, so callers may pass current_ - 1 or current_ + 1 unchecked and the
// page really shown is read back. Navigation is updated explicitly because the view emits no
// signal when the page stays the same, for example when its number is entered again.
void PreviewWindow::showPage(int index) {
    view_->showPage(index);
    current_ = view_->currentPage();
    updateNavigation();
    updateHighlight();
}

// Needed after a change to report_.pages, since the view caches page positions. The zoom is
// recomputed as well because a fitting mode depends on the paper size, and the page is shown last,
// on the final layout.
void PreviewWindow::reloadPages(int index) {
    view_->setPages(&report_.pages);
    applyZoom();
    showPage(index);
}

void PreviewWindow::updateNavigation() {
    {
        // Setting the range or value would emit valueChanged and call showPage, which would pull
        // the view to a page's top while the user is scrolling through it.
        const QSignalBlocker block(pageNumber_);
        // An empty report shows 0 of 0; otherwise numbers start at 1 while current_ starts at 0.
        pageNumber_->setRange(pageCount() == 0 ? 0 : 1, pageCount());
        pageNumber_->setValue(pageCount() == 0 ? 0 : current_ + 1);
    }
    pageTotal_->setText(QStringLiteral(" of %1 ").arg(pageCount()));
    action(Command::FirstPage)->setEnabled(current_ > 0);
    action(Command::PreviousPage)->setEnabled(current_ > 0);
    action(Command::NextPage)->setEnabled(current_ + 1 < pageCount());
    action(Command::LastPage)->setEnabled(current_ + 1 < pageCount());
    // These commands need a page, and some may not have been created, hence the null test. Open is
    // not among them, so a report can still be loaded into an empty preview.
    for (Command command : {Command::Save, Command::Print, Command::Find, Command::FindNext,
                            Command::PageSetup, Command::EditPage}) {
        if (QAction* each = action(command))
            each->setEnabled(pageCount() > 0);
    }
}

// Computes the scale for the current page, so with mixed paper sizes a fitting mode follows the
// page that is current when it is called. The room is the viewport less both desk margins and the
// spare pixel: a width of 980 leaves 980 - 25 = 955. Without pages the paper size is an invalid
// QSizeF.
double PreviewWindow::zoomFactor() const {
    const QSizeF paper =
        view_->page() ? pageSizeMm(view_->page()->setup) * view_->basePixelsPerMm() : QSizeF();
    // One pixel spare: the view rounds its size up. The vertical scroll bar is always there,
    // outside the viewport.
    const QSizeF room = view_->viewport()->size() -
                        QSize(2 * PageView::kDeskMargin + 1, 2 * PageView::kDeskMargin + 1);
    return zoomScale(zoom_, paper, room, 0);
}

void PreviewWindow::setZoom(Zoom zoom, std::optional<QPoint> anchor) {
    // The percentage is limited in the fitting modes too, since it is kept in zoom_ for later.
    zoom.percent = std::clamp(zoom.percent, kMinZoomPercent, kMaxZoomPercent);
    zoom_ = zoom;
    applyZoom(anchor);
}

void PreviewWindow::applyZoom(std::optional<QPoint> anchor) {
    if (anchor)
        view_->setZoom(zoomFactor(), *anchor);
    else
        view_->setZoom(zoomFactor());
    // The zoom box does not exist when the Zoom button is left out.
    if (zoomBox_)
        zoomBox_->showZoom(zoom_);
}

// Steps start from the scale in effect, not from the stored percentage: page width at a factor of
// 0.874 counts as 87 percent. The result is a fixed percentage, so a step ends a fitting mode.
void PreviewWindow::stepZoom(int direction, std::optional<QPoint> anchor) {
    const int now = static_cast<int>(std::lround(zoomFactor() * 100));
    setZoom({Zoom::Mode::Percent, zoomStep(now, direction)}, anchor);
}

// A resize changes the scale only in the fitting modes. The view is set directly because zoom_
// itself is unchanged, and the event is passed on so that the viewport still handles it.
bool PreviewWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_->viewport() && event->type() == QEvent::Resize &&
        zoom_.mode != Zoom::Mode::Percent)
        view_->setZoom(zoomFactor());
    return QDialog::eventFilter(watched, event);
}

// Moves from object to object, so several matches within one object count as a single stop. With 3
// pages and a hit on page index 1, the pages visited are 1, 2, 0 and 1 again. The first visit
// skips objects up to the hit and the last one accepts them all, so a sole match is found again.
// Without a match the hit is cleared and the page stays.
bool PreviewWindow::findNext(const QString& text, bool matchCase) {
    if (text.isEmpty() || pageCount() == 0)
        return false;
    const std::string needle = text.toStdString();
    const int pages = pageCount();
    const int startPage = hit_ ? hit_->page : current_;
    // Visits the start page twice: after the current hit first, before it after wrapping.
    for (int step = 0; step <= pages; ++step) {
        const int page = (startPage + step) % pages;
        for (const TextHit& found :
             findTextHits(report_.pages[static_cast<std::size_t>(page)], needle, matchCase)) {
            if (step == 0 && hit_ && found.objectIndex <= hit_->object)
                continue;
            // Stored before showPage, which draws the highlight from hit_.
            hit_ = FindHit{page, found.objectIndex};
            findStatus_->clear();
            showPage(page);
            return true;
        }
    }
    hit_.reset();
    findStatus_->setText(QStringLiteral("Text not found"));
    updateHighlight();
    return false;
}

// Both indices are checked against the report as it is now; a hit that no longer fits gives an
// empty list. Page -1 matches no page, so without a hit nothing is marked.
void PreviewWindow::updateHighlight() {
    std::vector<QRectF> areas;
    if (hit_ && hit_->page < pageCount() &&
        hit_->object < report_.pages[static_cast<std::size_t>(hit_->page)].objects.size()) {
        const Rect& rect =
            report_.pages[static_cast<std::size_t>(hit_->page)].objects[hit_->object].rect;
        areas.emplace_back(rect.x, rect.y, rect.width, rect.height);
    }
    view_->setHighlights(hit_ ? hit_->page : -1, std::move(areas));
}

void PreviewWindow::load() {
    const auto choice =
        chooseOpenFile(self(), "Open prepared report", {kPreparedType, {"All files", "*"}});
    if (!choice)
        return;
    try {
        // Reading into a local first means that a failed read leaves the shown report untouched.
        // The assignment replaces the caller's report, and the view must then be given the pages
        // again, as its layout still describes the old ones.
        PreparedReport loaded = readPreparedReportFile(choice->path);
        report_ = std::move(loaded);
    } catch (const std::exception& error) {
        platform::dialogs::showError(error.what(), self());
        return;
    }
    hit_.reset();
    reloadPages(0);
}

// formats and types are parallel lists: each format is pushed together with its type, so the index
// of the chosen type also finds the format. An entry without a filter stands for the prepared
// report, and one with pdf set asks for a PDF variant. Cancelling the file choice or the signing
// questions writes nothing.
void PreviewWindow::save() {
    // The export formats are those registered right now. PDF, what a saved report is wanted as
    // most often, comes first (so it is the type selected when the dialog opens), in its plain
    // form and in the forms for archives, screen readers and auditors (signed), each a type of
    // its own; then the prepared report, then the other formats as registered.
    struct Format {
        ExportFilter* filter = nullptr;
        std::optional<PdfOptions> pdf;
        bool signs = false; // asks for a key file and its password after the file name
    };
    std::vector<Format> formats;
    std::vector<FileType> types;
    const std::vector<ExportFilter*> filters = ExportFilterRegistry::instance().filters();
    for (ExportFilter* filter : filters) {
        if (!dynamic_cast<PdfExport*>(filter))
            continue;
        // Without options of its own, the plain form goes through the registered filter and uses
        // the settings that filter holds.
        formats.push_back({filter, std::nullopt});
        types.push_back({filter->description(), filter->fileMask()});
        PdfOptions archive;
        archive.archive = true;
        formats.push_back({filter, archive});
        types.push_back({"PDF/A-2b for archives, tagged", filter->fileMask()});
        PdfOptions tagged;
        tagged.tagged = true;
        formats.push_back({filter, tagged});
        types.push_back({"Tagged PDF for screen readers", filter->fileMask()});
        formats.push_back({filter, PdfOptions{}, true});
        types.push_back({"Signed PDF", filter->fileMask()});
        formats.push_back({filter, archive, true});
        types.push_back({"Signed PDF/A-2b, tagged", filter->fileMask()});
    }
    formats.push_back({});
    types.push_back(kPreparedType);
    for (ExportFilter* filter : filters) {
        // The PDF filters were listed above with their variants and must not appear twice.
        if (dynamic_cast<PdfExport*>(filter))
            continue;
        formats.push_back({filter, std::nullopt});
        types.push_back({filter->description(), filter->fileMask()});
    }
    const auto choice = chooseSaveFile(self(), "Save report", types, true);
    if (!choice)
        return;
    const SaveTarget target = resolveSaveTarget(*choice, types);
    const Format& format = formats[target.typeIndex];
    try {
        if (!format.filter) {
            writePreparedReportFile(report_, target.path);
        } else if (format.pdf) {
            // The variants use an exporter of their own, so their options do not stick to the
            // registered filter and affect later exports.
            PdfExport pdf;
            pdf.options = *format.pdf;
            // The document language comes from the source report's template; without a source the
            // options keep their value.
            if (source_)
                pdf.options.language = source_->reportTemplate().language;
            // Returning here comes before exportReport, so a cancelled key or password does not
            // produce an unsigned file.
            if (format.signs && !askForSigningKey(pdf.options))
                return;
            pdf.exportReport(report_, target.path);
        } else {
            format.filter->exportReport(report_, target.path);
        }
    } catch (const std::exception& error) {
        platform::dialogs::showError(error.what(), self());
    }
}

// Asks for the key file, then its password. The options are filled in after both answers, so
// cancelling either returns false and leaves them unchanged.
bool PreviewWindow::askForSigningKey(PdfOptions& options) {
    const auto key =
        chooseOpenFile(self(), "Signing key and certificate",
                       {{"PKCS#12 key and certificate", "*.p12;*.pfx"}, {"All files", "*"}});
    if (!key)
        return false;
    platform::dialogs::InputRequest question;
    // Names just the file, not its whole path, so the question stays short.
    question.text = "Password of " + std::filesystem::path(key->path).filename().string() + ":";
    question.title = "Sign PDF";
    question.owner = self();
    question.masked = true;
    std::optional<std::string> password = platform::dialogs::inputText(question);
    if (!password)
        return false;
    options.signingKeyPath = key->path;
    options.signingPassword = *password; // wiped with the options
    // The options hold their own copy by now; this clears the local one.
    platform::wipeSecret(*password);
    return true;
}

void PreviewWindow::print() {
    QPrinter printer(QPrinter::HighResolution);
    setUpPrinter(printer, report_);
    QPrintDialog dialog(&printer, this);
    // The upper limit is at least 1, so the range stays valid for a report without pages.
    dialog.setMinMax(1, std::max(1, pageCount()));
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, true);
    if (dialog.exec() != QDialog::Accepted)
        return;
    try {
        // The current page goes along because the dialog offers printing just that page.
        printPages(report_, printer, current_);
    } catch (const std::exception& error) {
        platform::dialogs::showError(error.what(), self());
    }
}

// The dialog opens with the current page's setup, and the result is written to all pages, so
// differing setups end up alike. Objects keep their positions; the report is not prepared again.
void PreviewWindow::pageSetup() {
    if (pageCount() == 0)
        return;
    PageSetupDialog dialog(report_.pages[static_cast<std::size_t>(current_)].setup, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    for (PreparedPage& page : report_.pages)
        page.setup = dialog.pageSetup();
    reloadPages(current_);
}

// Edits one prepared page by turning it into a template, opening the designer on it and preparing
// the result again. If the editor reports no change, or preparing fails or yields no page, the old
// page stays as it was.
void PreviewWindow::editPage() {
    if (pageCount() == 0)
        return;
    const int index = current_;
    Template pageTemplate = templateFromPreparedPage(report_.pages[static_cast<std::size_t>(index)],
                                                     report_.reportName);

    Report scratch;
    // The page is edited inside the source report when there is one, otherwise inside an empty
    // report that lives as long as this call.
    Report& designed = source_ ? *source_ : scratch;
    // The designed report holds the page only while the page editor is open.
    struct TemplateSwap {
        // The destructor puts the original template back on all ways out, early returns and
        // exceptions included. The copy is taken before setTemplate below overwrites it, and swap
        // is declared after scratch so that it is destroyed first, while the report it refers to
        // still exists.
        Report& report;
        Template original;
        ~TemplateSwap() { report.setTemplate(std::move(original)); }
    } swap{designed, designed.reportTemplate()};
    designed.setTemplate(std::move(pageTemplate));

    // Holds a copy of the edited template, since swap takes the designed report back to its
    // original. The inner block ends the editor's life before that happens.
    std::optional<Template> edited;
    {
        DesignerOptions options;
        options.hook = DesignerHook::current();
        options.offersOpen = false;
        options.untitledCaption =
            (report_.reportName.empty() ? std::string("Report") : report_.reportName) + ", page " +
            std::to_string(index + 1);
        DesignerWindow editor(designed, options, this);
        editor.exec();
        if (editor.document().everChanged())
            edited = designed.reportTemplate();
    }
    if (!edited)
        return;

    // The edited page holds literal texts: building it once gives the page to show.
    Report rebuild;
    rebuild.setTemplate(std::move(*edited));
    // Preparing runs in a fresh report, which has to be given the handler for user functions from
    // the designed one.
    rebuild.setUserFunctionHandler(designed.userFunctionHandler());
    if (rebuild.prepare() != PrepareResult::Done || rebuild.preparedReport().pages.empty()) {
        // An error box appears just when there is a message to show; either way the old page is
        // kept.
        if (!rebuild.lastError().empty())
            platform::dialogs::showError(rebuild.lastError(), self());
        return;
    }
    // The first page built takes the old one's place, so the page count and the indices of the
    // other pages do not change.
    report_.pages[static_cast<std::size_t>(index)] =
        std::move(rebuild.preparedReport().pages.front());
    // The hit refers to an object by its index, which may mean another object on the rebuilt page.
    hit_.reset();
    reloadPages(index);
}

} // namespace engine::ui
