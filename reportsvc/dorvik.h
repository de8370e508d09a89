/*
 * Dorvik: the report service library (libdorvik.so).
 *
 * Report templates live as blobs in the table ts_report (module, rptname, rptfile) of an
 * encrypted database file. Each call opens that database, selects the template row by module
 * key and report name, does its job and returns 0, or -1 when it could not be done at all:
 *
 *   DesignReport     opens the report designer on the stored template, with the rows of the
 *                    caller's SQL query as the report's data; saving in the designer writes the
 *                    template back into its row.
 *   PrintViewReport  builds the report from the template and the query (one copy of the pages
 *                    per row) and shows it in the preview, from which the user prints or exports.
 *   ExportReport     writes the stored template bytes to a file.
 *   ImportReport     stores a template file into the row.
 *
 * Texts are NUL-terminated UTF-8; a null pointer stands for the empty text. Arguments marked
 * "unused" are read and ignored. The window handle is the X11 window id of the caller's main
 * window (0 for none); the library's windows stay in front of it while the call runs.
 *
 * Failures inside a step are shown to the user as a message box (on standard error when the
 * process has no display) and the call goes on as far as it can; see the README in reportsvc/.
 * Calls run on the caller's thread and must not overlap or re-enter: such a call, and a design
 * or preview in a process without a window system, returns -1 at once with a message on
 * standard error.
 *
 * Testing aid: when the environment variable DORVIK_DIALOGS_LOG names a file, every message
 * and error text is appended to that file (one line each: kind, tab, text with \\, \n, \r and
 * \t escaped) instead of being shown; questions get their default answer and file dialogs are
 * logged and cancelled.
 */
#ifndef DORVIK_H
#define DORVIK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define DORVIK_API __attribute__((visibility("default")))
#else
#define DORVIK_API
#endif

DORVIK_API int32_t DesignReport(uint32_t window, const char* unused1, const char* unused2,
                                const char* password, const char* databasePath, const char* module,
                                const char* reportName, const char* sql);

DORVIK_API int32_t PrintViewReport(uint32_t window, const char* unused1, const char* unused2,
                                   const char* password, const char* databasePath,
                                   const char* module, const char* reportName, const char* sql);

DORVIK_API int32_t ExportReport(const char* unused1, const char* unused2, const char* password,
                                const char* databasePath, const char* module,
                                const char* reportName, const char* templatePath);

DORVIK_API int32_t ImportReport(const char* unused1, const char* unused2, const char* password,
                                const char* databasePath, const char* module,
                                const char* reportName, const char* templatePath);

#ifdef __cplusplus
}
#endif

#endif /* DORVIK_H */
