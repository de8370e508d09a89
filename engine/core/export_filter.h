// Export filters: writers of a prepared report into another file format. A filter is offered by
// the preview's save command while it is registered; registration lasts as long as an
// ExportFilterRegistration object (the stand-in for a filter component on the host's form).
#pragma once

#include "engine/core/band_sink.h"
#include "engine/core/prepared.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace engine {

// Writes a report handed over one page at a time; the file appears when finish() returns.
// Dropped without finish(), it leaves no file (nor a partial one) behind.
class PageWriter {
public:
    virtual ~PageWriter() = default;
    virtual void addPage(const PreparedPage& page) = 0;
    virtual void finish() = 0;
    // The table rows written so far by a format that writes rows (CSV, the simple HTML table),
    // so that a host can say what the file holds; 0 for formats of pages.
    virtual std::size_t rowsWritten() const { return 0; }
};

// Writes a banded report from its bands as prepare prints them (Report::prepare's band sink),
// without its pages; the file appears when finish() returns. Dropped without finish(), it leaves
// no file behind.
class BandWriter : public BandSink {
public:
    virtual void finish() = 0;
    // The rows written so far, so that a host can say what the file holds.
    virtual std::size_t rowsWritten() const = 0;
};

class ExportFilter {
public:
    virtual ~ExportFilter() = default;

    // Shown in the save dialog's list, e.g. "Text file".
    virtual std::string description() const = 0;
    // File mask, e.g. "*.txt"; several masks are separated by ";" ("*.xls;*.xml").
    virtual std::string fileMask() const = 0;
    // Writes the report to `path` (creating or replacing the file). Throws engine::Error
    // (or any std::exception) on failure.
    virtual void exportReport(const PreparedReport& report, const std::string& path) = 0;
    // A writer that takes the pages one at a time (so a report of any length is written with the
    // memory of one page), or nullptr when this filter needs the whole report at once.
    virtual std::unique_ptr<PageWriter> startPages(const std::string& reportName,
                                                   const std::string& path) {
        (void)reportName;
        (void)path;
        return nullptr;
    }
    // A writer that takes the report's bands as they are printed, or nullptr when this filter
    // writes pages (or writes this template's pages: one without bands).
    virtual std::unique_ptr<BandWriter> startBands(const Template& report,
                                                   const std::string& path) {
        (void)report;
        (void)path;
        return nullptr;
    }
};

// Writes a whole report through filter.startPages() (for filters that take pages one at a time).
void exportByPages(ExportFilter& filter, const PreparedReport& report, const std::string& path);

// Process-wide, thread-safe.
class ExportFilterRegistry {
public:
    static ExportFilterRegistry& instance();

    // Registered filters in the order of registration (oldest first).
    std::vector<ExportFilter*> filters() const;

private:
    friend class ExportFilterRegistration;
    ExportFilterRegistry() = default;
    void add(ExportFilter* filter);
    void remove(ExportFilter* filter);
};

// Registers a filter for its lifetime. The filter must outlive the registration.
class ExportFilterRegistration {
public:
    explicit ExportFilterRegistration(ExportFilter& filter);
    ~ExportFilterRegistration();
    ExportFilterRegistration(const ExportFilterRegistration&) = delete;
    ExportFilterRegistration& operator=(const ExportFilterRegistration&) = delete;

private:
    ExportFilter* filter_;
};

// A filter that registers itself: it is listed from the end of its construction to the start of
// its destruction. Usage: `RegisteredExportFilter<TextExport> frTextExport1;`
template <typename Filter> class RegisteredExportFilter : public Filter {
public:
    template <typename... Args>
    explicit RegisteredExportFilter(Args&&... args)
        : Filter(std::forward<Args>(args)...), registration_(*this) {}

private:
    ExportFilterRegistration registration_;
};

} // namespace engine
