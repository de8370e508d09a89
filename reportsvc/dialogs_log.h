// The library's testing aid: with the environment variable DORVIK_DIALOGS_LOG naming a file,
// every message box and error display of a call appends its text to that file instead of being
// shown, and file dialogs and text questions are logged and cancelled. Hosts and tests read the
// texts back with parseDialogsLog().
//
// Each record is one line: the kind ("message", "error", "input", "save-file" or "open-file"), a
// tab, and the text with backslash, line feed, carriage return and tab written as \\, \n, \r, \t.
// A file dialog's text is its filter ("报表文件 (*.frf)|*.frf|").
#pragma once

#include "platform/dialogs/dialogs.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvik {

inline constexpr const char* kDialogsLogVariable = "DORVIK_DIALOGS_LOG";

struct DialogsLogRecord {
    std::string kind;
    std::string text;
    friend bool operator==(const DialogsLogRecord&, const DialogsLogRecord&) = default;
};

class LogDialogs : public platform::dialogs::Dialogs {
public:
    explicit LogDialogs(std::string path) : path_(std::move(path)) {}

    platform::dialogs::Button message(const platform::dialogs::MessageRequest& request) override;
    platform::dialogs::FileChoice saveFile(const platform::dialogs::FileRequest& request) override;
    platform::dialogs::FileChoice openFile(const platform::dialogs::FileRequest& request) override;
    std::optional<std::string> inputText(const platform::dialogs::InputRequest& request) override;
    void showError(std::string_view text, const platform::dialogs::Owner& owner) override;

private:
    void append(std::string_view kind, std::string_view text) const;

    std::string path_;
};

// Makes a LogDialogs current for its lifetime when DORVIK_DIALOGS_LOG is set and not empty;
// does nothing otherwise.
class DialogsLogScope {
public:
    DialogsLogScope();
    ~DialogsLogScope();
    DialogsLogScope(const DialogsLogScope&) = delete;
    DialogsLogScope& operator=(const DialogsLogScope&) = delete;

private:
    std::unique_ptr<LogDialogs> dialogs_;
    std::unique_ptr<platform::dialogs::ScopedDialogs> scope_;
};

std::string escapeLogText(std::string_view text);
// The records of a log's content; a line without a tab is skipped.
std::vector<DialogsLogRecord> parseDialogsLog(std::string_view content);

} // namespace dorvik
