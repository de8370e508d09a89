// The small modal dialogs the engine's windows use: message and error boxes, a yes/no/cancel
// question, file choosers and the print dialog. They go through one replaceable interface so
// that a host without a display can send messages elsewhere and tests can capture them. The
// default implementation shows real Qt dialogs (never the desktop's native ones, so that a
// test driver can answer them like any other modal widget).
#pragma once

#include "engine/ui/owner.h"

#include <optional>
#include <string>
#include <vector>

class QPrinter;

namespace engine::ui {

enum class Answer { Yes, No, Cancel };

// What the user picked in a file chooser: the path and which filter was selected, counted
// from 0 in the order the filters were given.
struct FileChoice {
    std::string path;
    int filterIndex = 0;
};

// A filter line of a file chooser, e.g. {"Report files", "*.frf"}; several masks are
// separated by ";" ("*.xls;*.xml").
struct FileFilter {
    std::string description;
    std::string mask;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A modal box with the text and an OK button.
    virtual void showMessage(const Owner& owner, const std::string& title,
                             const std::string& text) = 0;
    // The engine's error box (faulty template, failed file operation).
    virtual void showError(const Owner& owner, const std::string& text) = 0;
    virtual Answer askYesNoCancel(const Owner& owner, const std::string& title,
                                  const std::string& text) = 0;
    // nullopt when the user cancelled.
    virtual std::optional<FileChoice> chooseSaveFile(const Owner& owner, const std::string& title,
                                                     const std::vector<FileFilter>& filters,
                                                     int initialFilter, bool confirmOverwrite) = 0;
    virtual std::optional<FileChoice> chooseOpenFile(const Owner& owner, const std::string& title,
                                                     const std::vector<FileFilter>& filters) = 0;
    // The print dialog; configures `printer` and returns true when the user confirmed.
    virtual bool choosePrinter(const Owner& owner, QPrinter& printer, int pageCount,
                               int currentPage) = 0;
};

// Real Qt dialogs (QMessageBox, QFileDialog, QPrintDialog).
class QtDialogs : public Dialogs {
public:
    void showMessage(const Owner& owner, const std::string& title,
                     const std::string& text) override;
    void showError(const Owner& owner, const std::string& text) override;
    Answer askYesNoCancel(const Owner& owner, const std::string& title,
                          const std::string& text) override;
    std::optional<FileChoice> chooseSaveFile(const Owner& owner, const std::string& title,
                                             const std::vector<FileFilter>& filters,
                                             int initialFilter, bool confirmOverwrite) override;
    std::optional<FileChoice> chooseOpenFile(const Owner& owner, const std::string& title,
                                             const std::vector<FileFilter>& filters) override;
    bool choosePrinter(const Owner& owner, QPrinter& printer, int pageCount,
                       int currentPage) override;
};

// The dialogs every window of the engine uses. Process-wide; QtDialogs until replaced.
Dialogs& dialogs();
// Replaces them (not owned; nullptr restores QtDialogs). Returns the previous replacement.
Dialogs* setDialogs(Dialogs* replacement);

// Replaces the dialogs for the lifetime of the object (tests).
class ScopedDialogs {
public:
    explicit ScopedDialogs(Dialogs& replacement) : previous_(setDialogs(&replacement)) {}
    ~ScopedDialogs() { setDialogs(previous_); }
    ScopedDialogs(const ScopedDialogs&) = delete;
    ScopedDialogs& operator=(const ScopedDialogs&) = delete;

private:
    Dialogs* previous_;
};

// "Report files (*.frf)": a filter as shown in a chooser, masks separated by blanks.
std::string filterLine(const FileFilter& filter);
// The extension of a filter's first mask, with its dot (".frf"), or "" for "*" or "*.*".
std::string firstExtension(const FileFilter& filter);

} // namespace engine::ui
