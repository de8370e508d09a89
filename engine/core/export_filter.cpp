/*
 * Keeps the process-wide list of export filters and drives those that write page by page. A
 * registration object adds its filter when constructed and removes it when destroyed; one mutex
 * guards the list throughout. The list holds plain pointers and owns no filter.
 */
#include "engine/core/export_filter.h"

#include <algorithm>
#include <mutex>

namespace engine {

namespace {
std::mutex filtersMutex;
std::vector<ExportFilter*> registeredFilters;
} // namespace

void exportByPages(ExportFilter& filter, const PreparedReport& report, const std::string& path) {
    const std::unique_ptr<PageWriter> writer = filter.startPages(report.reportName, path);
    for (const PreparedPage& page : report.pages)
        writer->addPage(page);
    // Reached only once every page is added; an exception from addPage() drops the writer
    // unfinished, which by PageWriter's contract leaves no file.
    writer->finish();
}

ExportFilterRegistry& ExportFilterRegistry::instance() {
    static ExportFilterRegistry registry;
    return registry;
}

std::vector<ExportFilter*> ExportFilterRegistry::filters() const {
    std::lock_guard lock(filtersMutex);
    // Returns a copy made under the lock, so callers can loop over it while others register or
    // remove filters.
    return registeredFilters;
}

void ExportFilterRegistry::add(ExportFilter* filter) {
    std::lock_guard lock(filtersMutex);
    registeredFilters.push_back(filter);
}

void ExportFilterRegistry::remove(ExportFilter* filter) {
    std::lock_guard lock(filtersMutex);
    // Takes out one entry per call, so a filter registered twice stays listed until both
    // registrations end.
    auto found = std::find(registeredFilters.begin(), registeredFilters.end(), filter);
    if (found != registeredFilters.end())
        registeredFilters.erase(found);
}

ExportFilterRegistration::ExportFilterRegistration(ExportFilter& filter) : filter_(&filter) {
    ExportFilterRegistry::instance().add(filter_);
}

ExportFilterRegistration::~ExportFilterRegistration() {
    ExportFilterRegistry::instance().remove(filter_);
}

} // namespace engine
