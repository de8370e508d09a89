// Modal message boxes, file dialogs and the general error display, behind one small
// interface. The process has one current implementation: the Qt one by default, which
// writes to standard error instead when no window can be shown; tests install a
// RecordingDialogs (recording_dialogs.h) that answers from a script and keeps every text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace platform::dialogs {

enum class Buttons { Ok, YesNo, YesNoCancel };
enum class Icon { None, Information, Warning, Error };
enum class Button { Ok, Yes, No, Cancel };

// The window that a dialog belongs to: a Qt widget of this process, or the native window
// of a host application, given as its X11 window id (a 32-bit number; 0 for none). With
// neither, the dialog has no owner.
struct Owner {
    QWidget* widget = nullptr;
    std::uint32_t nativeWindow = 0;
};

struct MessageRequest {
    std::string text;
    std::string title; // empty: the program's name (see setProgramName)
    Buttons buttons = Buttons::Ok;
    Icon icon = Icon::None;
    Owner owner;
};

struct FileRequest {
    std::string title; // empty: the dialog's own title
    // Pairs of description and mask, each ended by '|': "报表文件 (*.frf)|*.frf|". A mask
    // may list several patterns separated by ';': "*.xls;*.xml".
    std::string filter;
    int filterIndex = 1;           // the filter selected at the start, counted from 1
    std::string fileName;          // proposed file name, may be empty
    std::string directory;         // starting folder, may be empty
    bool confirmOverwrite = false; // ask before an existing file is chosen for saving
    Owner owner;
};

// A question answered with one line of text.
struct InputRequest {
    std::string text;  // the question, shown above the field
    std::string title; // empty: the program's name
    std::string value; // the text the field starts with
    Owner owner;
    // A password: the field shows dots, and the answer is neither recorded nor echoed.
    bool masked = false;
};

struct FileChoice {
    bool confirmed = false;
    std::string fileName; // the chosen path, when confirmed
    int filterIndex = 1;  // the filter selected at the end, counted from 1
};

struct FileFilter {
    std::string description;
    std::vector<std::string> patterns;
};

// Cuts a filter text apart into its pairs; an empty mask stands for every file ("*").
std::vector<FileFilter> parseFilter(std::string_view filter);

// The answer when nobody can answer: OK for an OK box, No for Yes/No, Cancel for
// Yes/No/Cancel.
Button defaultAnswer(Buttons buttons);

std::string_view buttonName(Button button);

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Shows a modal message box and returns the button pressed.
    virtual Button message(const MessageRequest& request) = 0;
    virtual FileChoice saveFile(const FileRequest& request) = 0;
    virtual FileChoice openFile(const FileRequest& request) = 0;
    // The text entered, or nullopt when the user cancelled (or nobody can answer).
    virtual std::optional<std::string> inputText(const InputRequest& request) = 0;
    // The general display of an error that escaped a handler: a modal error box with the
    // error's text and an OK button.
    virtual void showError(std::string_view text, const Owner& owner) = 0;
};

// The process-wide current implementation: the one a ScopedDialogs installed, else
// defaultDialogs().
Dialogs& current();

// The implementation of a process where none is installed. default_dialogs.cpp gives the Qt one
// (qt_dialogs.h); a program that never shows a window defines this function itself (with
// StandardErrorDialogs, say) and so links without Qt Widgets.
Dialogs& defaultDialogs();

// Makes `replacement` current for the lifetime of this object, then restores the one
// before. Not for use from several threads at once.
class ScopedDialogs {
public:
    explicit ScopedDialogs(Dialogs& replacement);
    ~ScopedDialogs();
    ScopedDialogs(const ScopedDialogs&) = delete;
    ScopedDialogs& operator=(const ScopedDialogs&) = delete;

private:
    Dialogs* previous_;
};

// The program that boxes without a title of their own name in their caption ("Dorvik"). Empty
// (the start): the Qt application's display name. Process-wide, like current().
void setProgramName(std::string name);
std::string programName();

// Names the program for the lifetime of this object, then restores the name before.
class ScopedProgramName {
public:
    explicit ScopedProgramName(std::string name);
    ~ScopedProgramName();
    ScopedProgramName(const ScopedProgramName&) = delete;
    ScopedProgramName& operator=(const ScopedProgramName&) = delete;

private:
    std::string previous_;
};

// Shorthands on current().
// A modal box with the text and an OK button.
void showMessage(std::string_view text, const Owner& owner = {});
Button messageBox(std::string_view text, std::string_view title, Buttons buttons, Icon icon,
                  const Owner& owner = {});
void showError(std::string_view text, const Owner& owner = {});
FileChoice saveFileDialog(const FileRequest& request);
FileChoice openFileDialog(const FileRequest& request);
std::optional<std::string> inputText(const InputRequest& request);

} // namespace platform::dialogs
