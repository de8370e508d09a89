// The four entry points of libdorvik.so. Each call creates one report host, runs its fixed
// sequence of steps inside one guarded block and frees the host, whatever happened.
#include "platform/text/secret.h"
#include "reportsvc/dialogs_log.h"
#include "reportsvc/dorvik.h"
#include "reportsvc/library_state.h"
#include "reportsvc/report_host.h"

#include <exception>
#include <memory>
#include <string>

namespace {

using dorvik::LoadOutcome;
using dorvik::TFReport;

constexpr int32_t kSucceeded = 0;
constexpr int32_t kFailed = -1;

std::string textOf(const char* text) {
    return text ? std::string(text) : std::string();
}

// Connects the host; the copy of the password made for it is wiped as soon as it is used.
void connect(TFReport& host, const char* unused1, const char* unused2, const char* password,
             const char* databasePath) {
    std::string secret = textOf(password);
    host.Connect(textOf(unused1), textOf(unused2), secret, textOf(databasePath));
    platform::wipeSecret(secret);
}

// The checks before any host exists: one call at a time, and SQLCipher's own functions.
bool mayRun(const char* call, const dorvik::CallGuard& guard) {
    if (!guard) {
        dorvik::reportCallFailure(call, "another report call is running in this process; calls "
                                        "must not overlap or re-enter.");
        return false;
    }
    if (std::string other = dorvik::foreignSqliteLibrary(); !other.empty()) {
        dorvik::reportCallFailure(call, "the process has loaded the plain SQLite library " + other +
                                            " ahead of SQLCipher; the encrypted template database "
                                            "cannot be used safely.");
        return false;
    }
    return true;
}

// Creates the host; a failure here (another host exists, the components cannot be made) is
// reported on standard error, since the caller only learns -1.
std::unique_ptr<TFReport> createHost(const char* call) {
    try {
        return std::make_unique<TFReport>();
    } catch (const std::exception& error) {
        dorvik::reportCallFailure(call, std::string("the report host cannot be created: ") +
                                            error.what());
    } catch (...) {
        dorvik::reportCallFailure(call, "the report host cannot be created.");
    }
    return nullptr;
}

// The guarded block: any failure that escapes the steps makes the result -1, and its reason
// goes to standard error as createHost's does.
template <typename Steps> int32_t runGuarded(const char* call, TFReport& host, Steps&& steps) {
    try {
        steps(host);
        return kSucceeded;
    } catch (const std::exception& error) {
        dorvik::reportCallFailure(call, error.what());
    } catch (...) {
        dorvik::reportCallFailure(call, "the call failed for an unknown reason.");
    }
    return kFailed;
}

// DesignReport and PrintViewReport: windows owned by the caller's window for the call.
template <typename Steps> int32_t runWindowCall(const char* call, uint32_t window, Steps&& steps) {
    dorvik::CallGuard guard;
    if (!mayRun(call, guard))
        return kFailed;
    dorvik::DialogsLogScope dialogsLog;
    if (!dorvik::windowsCanOpen()) {
        dorvik::reportCallFailure(call, "no window can be opened (no display, or not the "
                                        "thread of the application's windows).");
        return kFailed;
    }
    dorvik::setApplicationWindowHandle(window);
    int32_t result = kFailed;
    if (std::unique_ptr<TFReport> host = createHost(call)) {
        result = runGuarded(call, *host, steps);
        host.reset();
    }
    dorvik::setApplicationWindowHandle(0);
    return result;
}

// ExportReport and ImportReport: no windows of their own, the window handle untouched.
template <typename Steps> int32_t runFileCall(const char* call, Steps&& steps) {
    dorvik::CallGuard guard;
    if (!mayRun(call, guard))
        return kFailed;
    dorvik::DialogsLogScope dialogsLog;
    std::unique_ptr<TFReport> host = createHost(call);
    return host ? runGuarded(call, *host, steps) : kFailed;
}

// The steps that design and preview share, ending with `show` (Design or Preview).
int32_t runDesignOrPreview(const char* call, uint32_t window, const char* unused1,
                           const char* unused2, const char* password, const char* databasePath,
                           const char* module, const char* reportName, const char* sql,
                           void (TFReport::*show)()) {
    return runWindowCall(call, window, [&](TFReport& host) {
        connect(host, unused1, unused2, password, databasePath);
        host.SelectTemplate(textOf(module), textOf(reportName));
        // A template that fails to load leaves the call silent, as it always was; its reason
        // goes to standard error so that it is not lost.
        if (host.LoadTemplate() == LoadOutcome::Failed)
            dorvik::reportCallFailure(call, "loading the template: " + host.lastLoadError());
        host.OpenDataQuery(textOf(sql));
        (host.*show)();
    });
}

// The steps that export and import share, ending with `transfer` (ExportTemplate or
// ImportTemplate) on the template file.
int32_t runTemplateFileCall(const char* call, const char* unused1, const char* unused2,
                            const char* password, const char* databasePath, const char* module,
                            const char* reportName, const char* templatePath,
                            void (TFReport::*transfer)(const std::string&)) {
    return runFileCall(call, [&](TFReport& host) {
        connect(host, unused1, unused2, password, databasePath);
        host.SelectTemplate(textOf(module), textOf(reportName));
        (host.*transfer)(textOf(templatePath));
    });
}

} // namespace

extern "C" {

int32_t DesignReport(uint32_t window, const char* unused1, const char* unused2,
                     const char* password, const char* databasePath, const char* module,
                     const char* reportName, const char* sql) {
    return runDesignOrPreview("DesignReport", window, unused1, unused2, password, databasePath,
                              module, reportName, sql, &TFReport::Design);
}

int32_t PrintViewReport(uint32_t window, const char* unused1, const char* unused2,
                        const char* password, const char* databasePath, const char* module,
                        const char* reportName, const char* sql) {
    return runDesignOrPreview("PrintViewReport", window, unused1, unused2, password, databasePath,
                              module, reportName, sql, &TFReport::Preview);
}

int32_t ExportReport(const char* unused1, const char* unused2, const char* password,
                     const char* databasePath, const char* module, const char* reportName,
                     const char* templatePath) {
    return runTemplateFileCall("ExportReport", unused1, unused2, password, databasePath, module,
                               reportName, templatePath, &TFReport::ExportTemplate);
}

int32_t ImportReport(const char* unused1, const char* unused2, const char* password,
                     const char* databasePath, const char* module, const char* reportName,
                     const char* templatePath) {
    return runTemplateFileCall("ImportReport", unused1, unused2, password, databasePath, module,
                               reportName, templatePath, &TFReport::ImportTemplate);
}

} // extern "C"
