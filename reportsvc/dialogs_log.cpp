/*
 * Answers dialog requests without a user by appending each one to a log file, and turns the
 * content of such a log back into records. Escaping keeps a text of several lines within one
 * record, and parsing reverses it, so the text comes back unchanged.
 */
#include "reportsvc/dialogs_log.h"

#include <cstdio>
#include <cstdlib>

namespace dorvik {

namespace dialogs = platform::dialogs;

std::string escapeLogText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        // The backslash itself must be doubled, or a text such as C:\new would be read back with a
        // line feed in place of \n.
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out;
}

namespace {

std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has nothing to combine with and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        // Covers the doubled backslash, which yields one; before any other character the backslash
        // is dropped.
        default:
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::vector<DialogsLogRecord> parseDialogsLog(std::string_view content) {
    std::vector<DialogsLogRecord> records;
    while (!content.empty()) {
        std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        // A last line without a line feed is still parsed, and the empty rest then ends the loop.
        content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
        std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos)
            continue;
        // The first tab is the separator, since tabs within the text were escaped when it was
        // written.
        records.push_back({std::string(line.substr(0, tab)), unescape(line.substr(tab + 1))});
    }
    return records;
}

void LogDialogs::append(std::string_view kind, std::string_view text) const {
    std::string line(kind);
    line += '\t';
    line += escapeLogText(text);
    line += '\n';
    // One write of the whole line in append mode, so records of several processes that share
    // the file do not interleave.
    if (std::FILE* file = std::fopen(path_.c_str(), "ab")) {
        // The buffer is one byte larger than the record, so the line is held back until fclose
        // writes it out in one piece.
        std::setvbuf(file, nullptr, _IOFBF, line.size() + 1);
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
}

dialogs::Button LogDialogs::message(const dialogs::MessageRequest& request) {
    append("message", request.text);
    // The caller gets the default answer for the buttons offered, so it carries on without
    // waiting.
    return dialogs::defaultAnswer(request.buttons);
}

dialogs::FileChoice LogDialogs::saveFile(const dialogs::FileRequest& request) {
    append("save-file", request.filter);
    return dialogs::FileChoice{false, {}, request.filterIndex};
}

dialogs::FileChoice LogDialogs::openFile(const dialogs::FileRequest& request) {
    append("open-file", request.filter);
    return dialogs::FileChoice{false, {}, request.filterIndex};
}

std::optional<std::string> LogDialogs::inputText(const dialogs::InputRequest& request) {
    append("input", request.text);
    return std::nullopt;
}

void LogDialogs::showError(std::string_view text, const dialogs::Owner& /*owner*/) {
    append("error", text);
}

DialogsLogScope::DialogsLogScope() {
    const char* path = std::getenv(kDialogsLogVariable);
    if (!path || !*path)
        return;
    dialogs_ = std::make_unique<LogDialogs>(path);
    scope_ = std::make_unique<dialogs::ScopedDialogs>(*dialogs_);
}

DialogsLogScope::~DialogsLogScope() {
    // Ends the override while the dialogs it was given still exist.
    scope_.reset();
}

} // namespace dorvik
