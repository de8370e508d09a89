/*
 * Turns a stored template and a query into an output file, and a single expression into text, with
 * no window at any point. A render settles the format and its options before the database is
 * touched, then connects, loads the template, starts fonts if they are needed and opens the query.
 * The filter then decides how the output travels: band by band, page by page, or as one finished
 * report held in memory. Dialog messages go to a recorder for the length of a call, because the
 * host shows some failures instead of raising them.
 */
#include "reportsvc/service.h"

#include "engine/core/prepared.h"
#include "engine/export/formats/export_factory.h"
#include "engine/export/formats/export_filters.h"
#include "platform/dialogs/recording_dialogs.h"
#include "reportsvc/report_host.h"

#include <exception>
#include <memory>

namespace dorvik {

std::string describe(const StoredTemplate& source) {
    return "module '" + source.module + "', report '" + source.reportName + "' in " +
           source.databasePath;
}

namespace {

// Not a name for the export factory: renderReport leaves the filter null for it, and a null filter
// later selects writePreparedReportFile.
constexpr std::string_view kPreparedFormat = "frp";

// The messages a step showed, joined; the steps show them instead of raising.
std::string shownMessages(const platform::dialogs::RecordingDialogs& dialogs) {
    // Two messages a and b give "a; b"; no message gives an empty text.
    std::string joined;
    for (const std::string& text : dialogs.texts()) {
        if (!joined.empty())
            joined += "; ";
        joined += text;
    }
    return joined;
}

} // namespace

std::vector<std::string> renderFormatNames() {
    std::vector<std::string> names = engine::exportFormatNames();
    names.emplace_back(kPreparedFormat);
    return names;
}

bool renderFormatDraws(const std::string& format) {
    return engine::exportFormatDraws(format);
}

RenderResult renderReport(const RenderRequest& request) {
    std::unique_ptr<engine::ExportFilter> filter;
    if (request.format != kPreparedFormat) {
        filter = engine::createExportFilter(request.format);
        // Checked before connecting, so a mistyped format costs no database open.
        if (!filter) {
            std::string known;
            for (const std::string& name : renderFormatNames())
                known += (known.empty() ? "" : ", ") + name;
            throw ServiceError("unknown format '" + request.format + "' (known: " + known + ")");
        }
    }
    const bool pdfOptions = request.pdf.archive || request.pdf.tags() || request.pdf.signs();
    // For frp the filter is null, and the cast of a null pointer is null too, so PDF options are
    // refused there as well.
    auto* pdf = dynamic_cast<engine::PdfExport*>(filter.get());
    if (pdf)
        pdf->options = request.pdf;
    else if (pdfOptions)
        throw ServiceError("PDF/A, tags and signatures are options of the format pdf, not of '" +
                           request.format + "'");

    // Messages of the steps are collected, never shown: there is no window here.
    platform::dialogs::RecordingDialogs messages;
    platform::dialogs::ScopedDialogs quiet(messages);
    TFReport host;
    // Connect catches the database error and shows it, so the reason has to be read from the
    // recorder. It also switches keepConnection off, which is why the switch to true has to come
    // after it.
    if (!host.Connect({}, {}, request.source.password, request.source.databasePath))
        throw ServiceError("the database cannot be opened: " + shownMessages(messages));
    // The host closes an idle connection; here the data query follows at once, and opening an
    // encrypted file again would derive its key again (the larger part of a short render).
    host.Adoconn->setKeepConnection(true);
    host.SelectTemplate(request.source.module, request.source.reportName);
    // A row with empty content also counts as Loaded; the engine then keeps the template it had.
    switch (host.LoadTemplate()) {
    case LoadOutcome::Loaded:
        break;
    case LoadOutcome::NoRow:
        throw ServiceError("no template stored for " + describe(request.source));
    case LoadOutcome::Failed:
        throw ServiceError("the template of " + describe(request.source) +
                           " cannot be loaded: " + host.lastLoadError());
    }
    // The template's language only fills a gap the caller left, so this waits for the load, and it
    // comes before any writer starts.
    if (pdf && pdf->options.language.empty())
        pdf->options.language = host.frReport1.reportTemplate().language;
    // Needs the loaded template to know whether texts are measured, and must run before prepare
    // measures them.
    if (request.startFonts && (renderFormatDraws(request.format) ||
                               engine::measuresTexts(host.frReport1.reportTemplate())))
        request.startFonts();
    try {
        // Rows are read as the pages are made, so memory does not grow with the rows.
        host.OpenDataQuery(request.sql);
    } catch (const std::exception& error) {
        throw ServiceError(std::string("the data query cannot be opened: ") + error.what());
    }
    auto writeFailed = [&](const std::exception& error) {
        return ServiceError("the report cannot be written to " + request.outputPath + ": " +
                            error.what());
    };

    // Filters that write bands (the data workbook) get them as prepare prints them; no page is
    // laid out.
    std::unique_ptr<engine::BandWriter> bandWriter;
    // A null writer, whether the filter gave none or there is no filter, sends the render on to
    // the next way of writing.
    try {
        if (filter)
            bandWriter = filter->startBands(host.frReport1.reportTemplate(), request.outputPath);
    } catch (const std::exception& error) {
        throw writeFailed(error);
    }
    if (bandWriter) {
        const engine::PrepareResult result = host.frReport1.prepare({}, bandWriter.get());
        if (result != engine::PrepareResult::Done)
            throw ServiceError("the report cannot be prepared: " + host.frReport1.lastError());
        try {
            bandWriter->finish();
        } catch (const std::exception& error) {
            throw writeFailed(error);
        }
        return RenderResult{0, bandWriter->rowsWritten()};
    }

    // Filters that take pages one at a time get them as prepare makes them.
    std::unique_ptr<engine::PageWriter> writer;
    try {
        if (filter)
            writer = filter->startPages(host.frReport1.reportName(), request.outputPath);
    } catch (const std::exception& error) {
        throw writeFailed(error);
    }
    if (writer) {
        std::size_t pages = 0;
        // A write error is kept here while the page sink answers false, which cancels prepare; it
        // is raised again once prepare has returned.
        std::exception_ptr writeError;
        const engine::PrepareResult result =
            host.frReport1.prepare([&](const engine::PreparedPage& page) {
                try {
                    writer->addPage(page);
                    ++pages;
                    return true;
                } catch (...) {
                    writeError = std::current_exception();
                    return false;
                }
            });
        try {
            // Looked at before the result: a stopped sink also makes the result differ from Done,
            // and the failure would be blamed on preparing.
            if (writeError)
                std::rethrow_exception(writeError);
            if (result != engine::PrepareResult::Done)
                throw ServiceError("the report cannot be prepared: " + host.frReport1.lastError());
            writer->finish();
        } catch (const ServiceError&) {
            // ServiceError is itself a std::exception; without this handler a prepare failure
            // would be reworded as a write failure.
            throw;
        } catch (const std::exception& error) {
            throw writeFailed(error);
        }
        return RenderResult{pages, writer->rowsWritten()};
    }

    // Reached by frp and by filters that gave neither writer: the pages are all in memory before
    // the file is written.
    if (host.frReport1.prepare() != engine::PrepareResult::Done)
        throw ServiceError("the report cannot be prepared: " + host.frReport1.lastError());
    const engine::PreparedReport& prepared = host.frReport1.preparedReport();
    try {
        if (filter)
            filter->exportReport(prepared, request.outputPath);
        else
            engine::writePreparedReportFile(prepared, request.outputPath);
    } catch (const std::exception& error) {
        throw writeFailed(error);
    }
    return RenderResult{prepared.pages.size()};
}

std::string evaluateExpression(std::string_view expression) {
    platform::dialogs::RecordingDialogs messages;
    platform::dialogs::ScopedDialogs quiet(messages);
    TFReport host;
    try {
        return host.frReport1.evaluate(expression).toText();
    } catch (const std::exception& error) {
        throw ServiceError(error.what());
    }
}

} // namespace dorvik
