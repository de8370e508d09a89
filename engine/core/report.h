// The report: a template plus everything prepare needs (data sets, user functions, callbacks).
//
// prepare() builds all pages of the template once for every row of the main data set, from the
// first row to the last, and once when it has no row (or when there is no main data set).
// Pages are numbered across all copies: PAGE# runs from 1 to TOTALPAGES.
#pragma once

#include "engine/core/band_sink.h"
#include "engine/core/dataset.h"
#include "engine/core/error.h"
#include "engine/core/prepared.h"
#include "engine/core/template.h"
#include "engine/core/value.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace engine {

// The user-function event: `name` is upper-cased (ASCII letters), p1 to p3 are the argument
// texts as written (not evaluated; missing ones empty), `val` comes in null. Assign val to give
// the call its value; leaving it null means the function is unknown. The handler may evaluate
// texts with sharedParser().evaluate(), which then sees the report being prepared. Exceptions
// propagate into the engine.
using UserFunctionHandler =
    std::function<void(const std::string& name, const std::string& p1, const std::string& p2,
                       const std::string& p3, Value& val)>;

// Runs the query of a detail data band for the current row of its master band: `sql` as the
// band holds it, its :name parameters bound (never pasted into the text) to the values that
// `parameter` gives for each name (the master row's fields; nullopt for an unknown name, which
// the runner reports as an error). Returns the detail rows, positioned on the first.
using ParameterLookup = std::function<std::optional<Value>(std::string_view name)>;
using DetailQueryRunner = std::function<std::unique_ptr<DataSet>(const std::string& sql,
                                                                 const ParameterLookup& parameter)>;
// Answers the designer's question "which columns does this detail query return": the names of
// its result columns, its parameters bound to nulls, without reading rows. Throws an
// engine::Error whose message says why the query cannot be described (a syntax error, say).
using DetailColumnsLookup = std::function<std::vector<std::string>(const std::string& sql)>;

// Called after each prepared page with the pages prepared so far and the total to prepare.
// Return false to cancel.
using ProgressCallback = std::function<bool(std::size_t preparedPages, std::size_t totalPages)>;

// Called once when prepare stops on an error, with that error (for the engine's error box).
using ErrorCallback = std::function<void(const Error& error)>;

enum class PrepareResult { Done, Cancelled, Failed };

// Receives each page as prepare builds it (valid only during the call); return false to stop,
// and prepare returns Cancelled.
using PageSink = std::function<bool(const PreparedPage& page)>;

class Report {
public:
    Report();
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // --- The template
    const Template& reportTemplate() const { return template_; }
    Template& reportTemplate() { return template_; }
    void setTemplate(Template report) { template_ = std::move(report); }
    // Replaces the template with the one in `bytes`; empty bytes load nothing and keep the
    // current template. Throws TemplateFormatError (and keeps the current template) on bad bytes.
    void loadFromBytes(std::string_view bytes);
    void loadFromFile(const std::filesystem::path& path);
    std::string saveToBytes() const;
    // Creates the file or empties an existing one, then writes the template.
    void saveToFile(const std::filesystem::path& path) const;

    const std::string& reportName() const { return template_.name; }
    void setReportName(std::string name) { template_.name = std::move(name); }

    // --- Data and functions
    // The data set that prepare repeats the pages over (not owned; may be nullptr).
    void setMainDataSet(DataSet* dataSet) { mainDataSet_ = dataSet; }
    DataSet* mainDataSet() const { return mainDataSet_; }
    // Finds other data sets that expressions, charts and cross-tabs name.
    void setDataSetResolver(DataSetResolver resolver) { resolver_ = std::move(resolver); }
    // Host variables, read by expressions by name (ASCII case ignored). Built-in variables
    // (REPORTNAME, PAGE#, ...) take precedence.
    void setVariable(const std::string& name, Value value);
    // Whether expressions read `name` as a variable: a built-in one or the host's.
    bool hasVariable(std::string_view name) const;
    void setUserFunctionHandler(UserFunctionHandler handler) { userFunction_ = std::move(handler); }
    // Runs the queries of detail data bands; without one, a detail band that has a query fails.
    void setDetailQueryRunner(DetailQueryRunner runner) { detailQuery_ = std::move(runner); }
    const DetailQueryRunner& detailQueryRunner() const { return detailQuery_; }
    // Lets the designer list the columns of detail queries; without one it lists none.
    void setDetailColumnsLookup(DetailColumnsLookup lookup) { detailColumns_ = std::move(lookup); }
    const DetailColumnsLookup& detailColumnsLookup() const { return detailColumns_; }
    const UserFunctionHandler& userFunctionHandler() const { return userFunction_; }

    // --- Prepare
    void setProgressCallback(ProgressCallback callback) { progress_ = std::move(callback); }
    void setErrorCallback(ErrorCallback callback) { onError_ = std::move(callback); }
    // Builds the prepared report. On an error (faulty expression, failing data set or user
    // function, ...) it stops, reports the error through the error callback, keeps it as
    // lastError() and leaves the prepared report empty; a cancel also leaves it empty.
    // With a `sink`, each page goes to the sink instead and the prepared report stays empty, so
    // memory does not grow with the page count. A data set that does not know its row count is
    // counted first only when TOTALPAGES is used or a progress callback wants the total.
    // `bands` (banded pages only) is told of every band as it is printed, in print order; then
    // no page is laid out (nothing goes to `sink`, nothing is kept, no progress is reported) and
    // the bands print as on one endless page (PAGE# and TOTALPAGES are 1).
    [[nodiscard]] PrepareResult prepare(const PageSink& sink = {}, BandSink* bands = nullptr);
    const PreparedReport& preparedReport() const { return prepared_; }
    PreparedReport& preparedReport() { return prepared_; }
    // The message of the error that stopped the last prepare, or "".
    const std::string& lastError() const { return lastError_; }

    // Evaluates an expression in this report's context as prepare would on the first page: the
    // main data set as it is positioned, PAGE# 1, TOTALPAGES 1.
    Value evaluate(std::string_view expression);

    // Internal: what expressions see during prepare (report_context_internal.h; the band layout
    // uses it).
    class Context;

private:
    friend class Context;

    Template template_;
    DataSet* mainDataSet_ = nullptr;
    DataSetResolver resolver_;
    std::map<std::string, Value> variables_; // keys upper-cased
    UserFunctionHandler userFunction_;
    DetailQueryRunner detailQuery_;
    DetailColumnsLookup detailColumns_;
    ProgressCallback progress_;
    ErrorCallback onError_;
    PreparedReport prepared_;
    std::string lastError_;
};

} // namespace engine
