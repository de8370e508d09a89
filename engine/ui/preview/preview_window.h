// The preview: a modal window that shows the pages of a prepared report scrolled continuously, with
// page navigation and the commands the caller allows: zoom (also Ctrl+wheel, about the
// pointer), load a prepared report (*.frp),
// save it (*.frp or any registered export format, chosen by the extension typed or the type
// selected), print (print dialog first), find text,
// page setup and close. Editing a prepared page (on unless switched off) opens a second
// designer, without an open command, on a template made from that one page; when the page was
// changed, the preview shows it rebuilt from the edited template.
#pragma once

#include "engine/core/prepared.h"
#include "engine/ui/common/owner.h"
#include "engine/ui/common/zoom.h"

#include <QDialog>
#include <QPoint>
#include <initializer_list>
#include <map>
#include <optional>

class QAction;
class QCheckBox;
class QToolBar;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace engine {
class Report;
struct PdfOptions;
} // namespace engine

namespace engine::ui {

class PageView;

enum class PreviewButton { Zoom, Load, Save, Print, Find, Exit, PageSetup };

// A set of preview buttons.
class PreviewButtons {
public:
    constexpr PreviewButtons() = default;
    constexpr PreviewButtons(std::initializer_list<PreviewButton> buttons) {
        for (PreviewButton button : buttons)
            bits_ |= bit(button);
    }
    static constexpr PreviewButtons all() {
        return {PreviewButton::Zoom,     PreviewButton::Load, PreviewButton::Save,
                PreviewButton::Print,    PreviewButton::Find, PreviewButton::Exit,
                PreviewButton::PageSetup};
    }
    constexpr bool contains(PreviewButton button) const { return (bits_ & bit(button)) != 0; }

private:
    static constexpr unsigned bit(PreviewButton button) {
        return 1u << static_cast<unsigned>(button);
    }
    unsigned bits_ = 0;
};

struct PreviewOptions {
    PreviewButtons buttons = PreviewButtons::all();
    Zoom initialZoom = Zoom::defaultZoom();
    bool modifyPrepared = true; // the edit-page command
};

class PreviewWindow : public QDialog {
    Q_OBJECT
public:
    enum class Command {
        FirstPage,
        PreviousPage,
        NextPage,
        LastPage,
        ZoomIn,
        ZoomOut,
        PageWidth,
        WholePage,
        Load,
        Save,
        Print,
        Find,
        FindNext,
        PageSetup,
        EditPage,
        Close,
    };

    // Shows `report` (not owned; loading a file replaces its content). `source` is the report
    // that was prepared, if any: the page editor designs it with its template temporarily
    // replaced by the page, so that a save handler working on that report saves the page.
    PreviewWindow(PreparedReport& report, Report* source, const PreviewOptions& options,
                  QWidget* parent = nullptr);
    ~PreviewWindow() override;

    // The command's action, or nullptr when the options leave it out.
    QAction* action(Command command) const;
    ZoomBox* zoomBox() const { return zoomBox_; }
    QLineEdit* findEdit() const { return findEdit_; }
    QLabel* findStatus() const { return findStatus_; }
    PageView* pageView() const { return view_; }

    const PreparedReport& preparedReport() const { return report_; }
    int pageCount() const;
    int currentPage() const { return current_; } // from 0
    void showPage(int index);

    Zoom zoom() const { return zoom_; }
    // The scale in effect (1.0 = real size), also in the fitting modes.
    double zoomFactor() const;
    // Clamped to the zoom limits; about `anchor` (a point in the view) where one is given.
    void setZoom(Zoom zoom, std::optional<QPoint> anchor = std::nullopt);

    // An object whose text holds what was searched for.
    struct FindHit {
        int page = 0;
        std::size_t object = 0; // index into the page's objects
        friend bool operator==(const FindHit&, const FindHit&) = default;
    };
    // Finds the next object holding the text after the current hit (from the top of the page
    // shown when there is none), wrapping round after the last page; shows its page and
    // highlights it. Returns false when no object holds the text.
    bool findNext(const QString& text, bool matchCase);
    std::optional<FindHit> currentHit() const { return hit_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Escape in the find bar closes the bar, not the preview.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QAction* addCommand(Command command, const QString& text, const char* name,
                        const QKeySequence& shortcut, bool available);
    QToolBar* buildToolbar(const PreviewOptions& options);
    void buildFindBar();
    // After the pages changed (loaded, edited, set up anew).
    void reloadPages(int index);
    // The view keeps the spot under `anchor` (viewport pixels) in place, else the top of the view.
    void applyZoom(std::optional<QPoint> anchor = std::nullopt);
    void stepZoom(int direction, std::optional<QPoint> anchor = std::nullopt);
    void updateNavigation();
    void updateHighlight();
    void load();
    void save();
    void print();
    void pageSetup();
    void editPage();
    void openFindBar();
    void closeFindBar();
    // Asks for the key file and, masked, its password; false when the user cancelled.
    bool askForSigningKey(PdfOptions& options);
    Owner self() { return ownerWidget(this); }

    PreparedReport& report_;
    Report* source_;
    std::map<Command, QAction*> actions_;
    PageView* view_ = nullptr;
    ZoomBox* zoomBox_ = nullptr;
    QSpinBox* pageNumber_ = nullptr;
    QLabel* pageTotal_ = nullptr;
    QWidget* findBar_ = nullptr;
    QLineEdit* findEdit_ = nullptr;
    QCheckBox* matchCase_ = nullptr;
    QLabel* findStatus_ = nullptr;
    int current_ = 0;
    Zoom zoom_;
    std::optional<FindHit> hit_;
};

} // namespace engine::ui
