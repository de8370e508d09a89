// Export filters: writers of a prepared report into another file format. A filter is offered by
// the preview's save command while it is registered; registration lasts as long as an
// ExportFilterRegistration object (the stand-in for a filter component on the host's form).
#pragma once

#include "engine/core/prepared.h"

#include <string>
#include <utility>
#include <vector>

namespace engine {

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
};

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
