// dorvik: the command-line host of libdorvik.so. import, export, design and preview go through
// the library's four exports (opened at run time); render and eval use the same report host
// linked in.
#include "platform/dialogs/standard_error_dialogs.h"
#include "reportsvc/cli/command_line.h"
#include "reportsvc/cli/library_calls.h"
#include "reportsvc/service.h"

#include <QGuiApplication>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

// This program opens no window itself (design and preview run inside the library, which has
// its own dialogs): a message without installed dialogs goes to standard error. Defining this
// keeps the Qt dialogs, and Qt Widgets with them, out of the program.
platform::dialogs::Dialogs& platform::dialogs::defaultDialogs() {
    static StandardErrorDialogs dialogs;
    return dialogs;
}

namespace {

using namespace dorvik::cli;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void printError(const std::string& text) {
    std::string line = "dorvik: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void printOut(const std::string& text) {
    std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

DatabaseArguments databaseArguments(const CommandLine& line) {
    return {line.require("--db"), readPassword(line), line.require("--module"),
            line.require("--name")};
}

int reportOutcome(const CallOutcome& outcome) {
    for (const dorvik::DialogsLogRecord& message : outcome.messages)
        printError(message.text);
    if (outcome.result != 0)
        printError("the call failed");
    return outcome.failed() ? kExitFailed : kExitOk;
}

int runImport(const CommandLine& line) {
    return reportOutcome(importTemplate(databaseArguments(line), line.operands.front()));
}

int runExport(const CommandLine& line) {
    DatabaseArguments database = databaseArguments(line);
    bool written = false;
    CallOutcome outcome = exportTemplate(database, line.operands.front(), written);
    if (outcome.failed())
        return reportOutcome(outcome);
    if (!written) {
        printError("no template stored for " + describe(database));
        return kExitFailed;
    }
    return kExitOk;
}

// Qt's notes about its environment (no runtime folder, font substitutions) are no concern of
// a command that writes a file; only its critical messages reach standard error.
void keepCriticalQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        printError(message.toStdString());
}

int runRender(const CommandLine& line, int argc, char** argv) {
    dorvik::RenderRequest request;
    request.source = databaseArguments(line);
    request.sql = line.require("--sql");
    request.format = line.require("--format");
    request.outputPath = line.require("--output");
    request.pdf.archive = line.find("--pdf-a").has_value();
    request.pdf.tagged = line.find("--tagged").has_value();
    request.pdf.signingPassword = readSigningPassword(line);
    if (std::optional<std::string> key = line.find("--sign"))
        request.pdf.signingKeyPath = *key;
    else if (line.find("--sign-password-file"))
        throw UsageError("--sign-password-file is for --sign KEY.p12");

    // PDF and pictures are drawn with Qt, and bands that stretch measure their texts with its
    // fonts; no window is ever opened, so no display is needed. Other reports in formats of texts
    // go without the application: its platform and fonts take longer to set up than a small
    // report takes to write.
    qInstallMessageHandler(keepCriticalQtMessages);
    std::vector<char*> arguments(argv, argv + argc);
    static char platformOption[] = "-platform";
    static char offscreen[] = "offscreen";
    arguments.push_back(platformOption);
    arguments.push_back(offscreen);
    int qtArgc = static_cast<int>(arguments.size());
    std::optional<QGuiApplication> application;
    request.startFonts = [&] {
        if (!application)
            application.emplace(qtArgc, arguments.data());
    };
    dorvik::RenderResult result = dorvik::renderReport(request);
    const auto counted = [](std::size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    const std::string pages = counted(result.pages, "page", "pages");
    if (result.rows > 0 && result.pages == 0) // written from the bands, without pages
        printOut(counted(result.rows, "row", "rows") + " written to " + request.outputPath);
    else if (result.rows > 0)
        printOut(counted(result.rows, "row", "rows") + " written to " + request.outputPath + " (" +
                 pages + ")");
    else
        printOut(pages + " written to " + request.outputPath);
    return kExitOk;
}

int runEval(const CommandLine& line) {
    printOut(dorvik::evaluateExpression(line.operands.front()));
    return kExitOk;
}

int runWindowCall(const CommandLine& line, bool design) {
    DatabaseArguments database = databaseArguments(line);
    const std::string& sql = line.require("--sql");
    int result = design ? designReport(database, sql) : previewReport(database, sql);
    if (result != 0) {
        printError(std::string(design ? "design" : "preview") +
                   " failed: the data query could not be opened, or no window can be shown");
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    CommandLine line;
    try {
        line = parseCommandLine(arguments);
    } catch (const UsageError& error) {
        printError(error.what());
        std::fputs("Try 'dorvik --help'.\n", stderr);
        return kExitUsage;
    }
    try {
        switch (line.command) {
        case Command::Help:
            std::fputs(usageText().c_str(), stdout);
            return kExitOk;
        case Command::Version:
            printOut("dorvik " DORVIK_VERSION);
            return kExitOk;
        case Command::Import:
            return runImport(line);
        case Command::Export:
            return runExport(line);
        case Command::Render:
            return runRender(line, argc, argv);
        case Command::Eval:
            return runEval(line);
        case Command::Design:
            return runWindowCall(line, true);
        case Command::Preview:
            return runWindowCall(line, false);
        }
    } catch (const UsageError& error) {
        printError(error.what());
        return kExitUsage;
    } catch (const std::exception& error) {
        printError(error.what());
        return kExitFailed;
    }
    return kExitFailed;
}
