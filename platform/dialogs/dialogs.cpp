/*
 * Routes dialog requests to the process's current implementation and keeps the process-wide state
 * behind that: an atomic pointer to a replacement, and a program name guarded by a mutex. The free
 * functions pack their arguments into requests and forward them to current(), which falls back to
 * defaultDialogs() while the pointer is null. The scoped classes save the old value, set a new one
 * and put the old one back, so nested scopes must end in reverse order. Filter parsing and the
 * default answers do not touch that state.
 */
#include "platform/dialogs/dialogs.h"

#include <atomic>
#include <mutex>

namespace platform::dialogs {

namespace {

// Not owned: whoever installs an implementation keeps it alive until the pointer is switched back.
std::atomic<Dialogs*> replacement{nullptr};

std::mutex programNameMutex;
// The local static is built on first use, so the name can be set even while other files' statics
// are starting up. Call this only with programNameMutex held.
std::string& programNameStorage() {
    static std::string name;
    return name;
}

// Trims spaces and drops empty pieces: "*.xls; *.xml;" gives "*.xls" and "*.xml".
void splitPatterns(std::string_view mask, std::vector<std::string>& patterns) {
    std::size_t start = 0;
    while (start <= mask.size()) {
        std::size_t end = mask.find(';', start);
        if (end == std::string_view::npos)
            end = mask.size();
        std::string_view pattern = mask.substr(start, end - start);
        while (!pattern.empty() && pattern.front() == ' ')
            pattern.remove_prefix(1);
        while (!pattern.empty() && pattern.back() == ' ')
            pattern.remove_suffix(1);
        if (!pattern.empty())
            patterns.emplace_back(pattern);
        start = end + 1;
    }
}

} // namespace

std::vector<FileFilter> parseFilter(std::string_view filter) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // The strict comparison keeps a closing '|' from adding an empty piece: "Text|*.txt|" gives
    // just "Text" and "*.txt".
    while (start < filter.size()) {
        std::size_t end = filter.find('|', start);
        if (end == std::string_view::npos)
            end = filter.size();
        pieces.push_back(filter.substr(start, end - start));
        start = end + 1;
    }
    std::vector<FileFilter> filters;
    for (std::size_t i = 0; i < pieces.size(); i += 2) {
        FileFilter f;
        f.description = std::string(pieces[i]);
        if (i + 1 < pieces.size())
            splitPatterns(pieces[i + 1], f.patterns);
        if (f.patterns.empty())
            f.patterns.emplace_back("*");
        // "Text|*.txt||" leaves a third, empty piece without a mask; without this check it would
        // become a nameless "*" filter.
        if (f.description.empty() && i + 1 >= pieces.size())
            break; // nothing after the last '|'
        filters.push_back(std::move(f));
    }
    return filters;
}

Button defaultAnswer(Buttons buttons) {
    switch (buttons) {
    case Buttons::Ok:
        return Button::Ok;
    case Buttons::YesNo:
        return Button::No;
    case Buttons::YesNoCancel:
        return Button::Cancel;
    }
    return Button::Cancel;
}

std::string_view buttonName(Button button) {
    switch (button) {
    case Button::Ok:
        return "OK";
    case Button::Yes:
        return "Yes";
    case Button::No:
        return "No";
    case Button::Cancel:
        return "Cancel";
    }
    return "?";
}

Dialogs& current() {
    Dialogs* dialogs = replacement.load();
    return dialogs ? *dialogs : defaultDialogs();
}

ScopedDialogs::ScopedDialogs(Dialogs& dialogs) : previous_(replacement.exchange(&dialogs)) {}

ScopedDialogs::~ScopedDialogs() {
    replacement.store(previous_);
}

void setProgramName(std::string name) {
    const std::lock_guard lock(programNameMutex);
    programNameStorage() = std::move(name);
}

std::string programName() {
    const std::lock_guard lock(programNameMutex);
    return programNameStorage();
}

// previous_ is filled before the body runs, so it holds the outer name and not the new one.
ScopedProgramName::ScopedProgramName(std::string name) : previous_(programName()) {
    setProgramName(std::move(name));
}

ScopedProgramName::~ScopedProgramName() {
    setProgramName(std::move(previous_));
}

void showMessage(std::string_view text, const Owner& owner) {
    current().message({std::string(text), {}, Buttons::Ok, Icon::None, owner});
}

Button messageBox(std::string_view text, std::string_view title, Buttons buttons, Icon icon,
                  const Owner& owner) {
    return current().message({std::string(text), std::string(title), buttons, icon, owner});
}

void showError(std::string_view text, const Owner& owner) {
    current().showError(text, owner);
}

FileChoice saveFileDialog(const FileRequest& request) {
    return current().saveFile(request);
}

FileChoice openFileDialog(const FileRequest& request) {
    return current().openFile(request);
}

std::optional<std::string> inputText(const InputRequest& request) {
    return current().inputText(request);
}

} // namespace platform::dialogs
