// What the command-line host does beside the four exports, on the same report host: render a
// stored template to a file without any window, and evaluate a report expression through the
// host's user-function handler. Internal (target dorvik_host); not part of libdorvik.so.
#pragma once

#include "engine/export/pdf/pdf_options.h"
#include "platform/text/secret.h"

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dorvik {

class ServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StoredTemplate {
    std::string databasePath;
    std::string password; // wiped when the description goes
    std::string module;
    std::string reportName;

    ~StoredTemplate() { platform::wipeSecret(password); }
};
// "module 'M', report 'N' in FILE", for messages.
std::string describe(const StoredTemplate& source);

struct RenderRequest {
    StoredTemplate source;
    std::string sql;    // the data query; its rows are the report's data
    std::string format; // one of renderFormatNames()
    std::string outputPath;
    engine::PdfOptions pdf; // for format pdf only
    // Starts the QGuiApplication that fonts need, before the report is prepared: called for the
    // formats that draw and for reports whose bands stretch (their texts are measured).
    std::function<void()> startFonts;
};

struct [[nodiscard]] RenderResult {
    std::size_t pages = 0; // 0 for a file written from the bands (the data workbook)
    std::size_t rows = 0;  // table rows in the file for formats of rows (csv, htm), else 0
};

// The export formats by name, and "frp" (the prepared-report file).
std::vector<std::string> renderFormatNames();
// True when renderReport needs a QGuiApplication for the format: it draws the pages.
bool renderFormatDraws(const std::string& format);

// Loads the stored template, runs the query, prepares the report (one copy of the pages per
// row) and writes it through the export filter of the format. Throws ServiceError with a clear
// text when any step fails: an unknown format, a database that does not open, no template row,
// a template that does not load, a query that does not run, a template that does not prepare,
// a file that cannot be written. Formats that draw (renderFormatDraws) and reports that measure
// texts need a QGuiApplication: renderReport asks for it through startFonts, or one must run.
RenderResult renderReport(const RenderRequest& request);

// The value of a report expression as text, evaluated in a report host with no data, so that
// MoneyToCn, MoneyToEn, NumberToEn and DateToEn are available. Throws ServiceError.
std::string evaluateExpression(std::string_view expression);

} // namespace dorvik
