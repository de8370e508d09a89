// The report designer: a modal window that edits the template of a report in place. Page
// canvas with rulers and grid, the object kinds available in the ObjectKindRegistry, a
// property panel, the list of the main data set's fields, pages, undo and redo, copy and paste,
// and the file commands (open, save, save as, close).
//
// The document name is "Untitled" until the template is opened from or saved to a file (or a
// save handler names it); Save acts as Save As while it is "Untitled". With a designer hook
// that has a save handler, Save and Save As raise its event; otherwise the designer writes the
// template file itself. Every save clears the modified mark. Closing with unsaved changes asks
// whether to save them: Yes saves and closes, No closes, Cancel keeps the designer open.
#pragma once

#include "engine/core/object_kinds.h"
#include "engine/ui/owner.h"

#include <QDialog>
#include <map>
#include <memory>
#include <string>

class QAction;
class QLabel;
class QListWidget;
class QTabBar;

namespace engine {
class Report;
}

namespace engine::ui {

class DesignCanvas;
class DesignArea;
class DesignerDocument;
class DesignerHook;
class PropertyPanel;

inline constexpr const char* kUntitledDocument = "Untitled";

struct DesignerOptions {
    // Receives Save and Save As; nullptr (or a hook without handler): the designer writes files.
    DesignerHook* hook = nullptr;
    // The first designer offers Open; the page editor opened from the preview does not.
    bool offersOpen = true;
};

class DesignerWindow : public QDialog {
    Q_OBJECT
public:
    enum class Command {
        Open,
        Save,
        SaveAs,
        Close,
        Undo,
        Redo,
        Cut,
        Copy,
        Paste,
        Delete,
        SelectAll,
        AddPage,
        DeletePage,
        PageSetup,
        InsertField,
    };

    // A template without a page gets one blank page first.
    DesignerWindow(Report& report, const DesignerOptions& options, QWidget* parent = nullptr);
    ~DesignerWindow() override;

    // The command's action; nullptr for Open in a designer that does not offer it.
    QAction* action(Command command) const;
    // The action that inserts an object of the kind; nullptr when the kind is not available.
    QAction* insertAction(ObjectKind kind) const;

    DesignerDocument& document() { return *document_; }
    DesignCanvas* canvas() const;
    PropertyPanel* properties() const { return properties_; }
    QListWidget* fieldList() const { return fields_; }
    QTabBar* pageTabs() const { return pageTabs_; }

    const std::string& documentName() const { return documentName_; }
    bool offersOpen() const { return options_.offersOpen; }
    bool isModified() const;

    // The Save (saveAs false) and Save As commands; true when the document counts as saved.
    bool save(bool saveAs);
    // The Open command (asks about unsaved changes first).
    void open();
    // Inserts [DATASET."column"] into the text being edited, or a new text object holding it.
    void insertField(const std::string& column);

protected:
    void reject() override; // Esc, the close button and the Close command

private:
    void buildActions();
    void buildMenus();
    QWidget* buildFieldPanel();
    void updateTitle();
    void updateActions();
    void syncPageTabs();
    bool saveThroughHook(bool saveAs);
    bool saveToFile(bool saveAs);
    // Asks whether to save unsaved changes; false when the user cancelled or saving failed.
    bool settleUnsavedChanges();
    void pageSetup();
    Owner self() { return ownerWidget(this); }

    Report& report_;
    DesignerOptions options_;
    std::unique_ptr<DesignerDocument> document_;
    std::string documentName_ = kUntitledDocument;
    std::map<Command, QAction*> actions_;
    std::map<ObjectKind, QAction*> insertActions_;
    DesignArea* area_ = nullptr;
    PropertyPanel* properties_ = nullptr;
    QListWidget* fields_ = nullptr;
    QTabBar* pageTabs_ = nullptr;
    QLabel* status_ = nullptr;
};

} // namespace engine::ui
