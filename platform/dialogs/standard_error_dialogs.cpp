/*
 * Answers dialogs without a window: each call writes one message to standard error and returns at
 * once, with the default button or a cancelled result. It keeps no state.
 */
#include "platform/dialogs/standard_error_dialogs.h"

#include <cstdio>

namespace platform::dialogs {

namespace {

// An empty title drops the prefix: "Export" and "Done" give "Export: Done", while no title gives
// just "Done".
void writeToStandardError(std::string_view title, std::string_view text) {
    std::string line;
    if (!title.empty()) {
        line += title;
        line += ": ";
    }
    line += text;
    line += '\n';
    // The message is assembled first and written in one call, then flushed so that it appears even
    // if the process ends abruptly afterwards.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

FileChoice cancelledFileDialog(const FileRequest& request, bool save) {
    // Both branches yield a std::string, a temporary that lives until the call returns, so the
    // string_view parameter stays valid.
    writeToStandardError(request.title.empty() ? (save ? "Save" : "Open") : request.title,
                         "no window can be shown; the file dialog is cancelled.");
    FileChoice choice;
    choice.filterIndex = request.filterIndex;
    return choice;
}

} // namespace

Button StandardErrorDialogs::message(const MessageRequest& request) {
    writeToStandardError(request.title, request.text);
    return defaultAnswer(request.buttons);
}

FileChoice StandardErrorDialogs::saveFile(const FileRequest& request) {
    return cancelledFileDialog(request, true);
}

FileChoice StandardErrorDialogs::openFile(const FileRequest& request) {
    return cancelledFileDialog(request, false);
}

std::optional<std::string> StandardErrorDialogs::inputText(const InputRequest& request) {
    // Only the question is written; the field's starting value is left out.
    writeToStandardError(request.title, request.text + " (no window can be shown; cancelled)");
    return std::nullopt;
}

void StandardErrorDialogs::showError(std::string_view text, const Owner& /*owner*/) {
    writeToStandardError("error", text);
}

} // namespace platform::dialogs
