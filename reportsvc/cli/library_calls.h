// The four exports of libdorvik.so as the command-line host calls them, with the messages that
// import and export would show captured and handed back instead (through the library's
// DORVIK_DIALOGS_LOG hook), so that a command line prints them and fails.
#pragma once

#include "reportsvc/dialogs_log.h"
#include "reportsvc/service.h"

#include <string>
#include <vector>

namespace dorvik::cli {

// The database, password and template row a command names.
using DatabaseArguments = StoredTemplate;

struct [[nodiscard]] CallOutcome {
    int result = 0; // the export's result, 0 or -1
    std::vector<DialogsLogRecord> messages;
    bool failed() const { return result != 0 || !messages.empty(); }
};

CallOutcome importTemplate(const DatabaseArguments& database, const std::string& templatePath);
// Writes through a temporary file beside the target that replaces it only when the library
// wrote it. `written` tells whether a template row was found (no row: no file, no message).
CallOutcome exportTemplate(const DatabaseArguments& database, const std::string& templatePath,
                           bool& written);
// Modal windows on the display; messages are shown as the library shows them.
int designReport(const DatabaseArguments& database, const std::string& sql);
int previewReport(const DatabaseArguments& database, const std::string& sql);

} // namespace dorvik::cli
