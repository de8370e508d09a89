// Internal: what expressions see while a report is prepared or evaluated (report.cpp and the
// band layout share it).
#pragma once

#include "engine/core/band_sink.h"
#include "engine/core/expression.h"
#include "engine/core/expression_internal.h"
#include "engine/core/report.h"

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace engine {

// What expressions see while this report is prepared or evaluated.
class Report::Context : public EvaluationContext {
public:
    explicit Context(Report& report) : report_(report) {}

    std::size_t pageNumber = 0;
    std::size_t totalPages = 0;
    std::size_t rowNumber = 0;
    // LINE#: set only while bands are printed (the line within the innermost group).
    std::optional<std::size_t> lineNumber;
    // Data sets that bands put in front of the host's while they print: the rows of detail
    // bands, the copy of the last master row that footers read. Matched by name ignoring ASCII
    // case; the empty name stands for the main data set.
    std::vector<std::pair<std::string, DataSet*>> bandDataSets;
    // Told of every band printed in the pass that makes the pages (not in a counting pass).
    BandSink* bandSink = nullptr;
    // The values of aggregate calls while bands print; nullptr elsewhere.
    std::function<std::optional<Value>(const AggregateCall&)> aggregates;

    std::optional<Value> variable(std::string_view name) override {
        std::string upper = detail::upperAscii(name);
        if (upper == "REPORTNAME")
            return Value(report_.template_.name);
        if (upper == "PAGE#")
            return Value(pageNumber);
        if (upper == "TOTALPAGES")
            return Value(totalPages);
        if (upper == "ROW#")
            return Value(rowNumber);
        if (lineNumber && upper == "LINE#")
            return Value(*lineNumber);
        if (auto clock = clockVariable(upper))
            return clock;
        auto found = report_.variables_.find(upper);
        if (found != report_.variables_.end())
            return found->second;
        return std::nullopt;
    }

    DataSet* dataSet(std::string_view name) override {
        for (auto it = bandDataSets.rbegin(); it != bandDataSets.rend(); ++it)
            if (detail::equalsIgnoringCase(it->first, name))
                return it->second;
        DataSet* main = report_.mainDataSet_;
        if (name.empty())
            return main;
        if (main && detail::equalsIgnoringCase(main->name(), name))
            return main;
        if (report_.resolver_)
            return report_.resolver_(std::string(name));
        return nullptr;
    }

    bool callFunction(const std::string& upperName, const std::array<std::string, 3>& texts,
                      Value& result) override {
        if (!report_.userFunction_)
            return false;
        Value val;
        report_.userFunction_(upperName, texts[0], texts[1], texts[2], val);
        if (val.isNull())
            return false;
        result = std::move(val);
        return true;
    }

    std::optional<Value> aggregate(const AggregateCall& call) override {
        return aggregates ? aggregates(call) : std::nullopt;
    }

    // The host's data set of that name (the main one for ""), past what bands put in front.
    DataSet* hostDataSet(std::string_view name) {
        std::vector<std::pair<std::string, DataSet*>> front;
        front.swap(bandDataSets);
        DataSet* found = dataSet(name);
        front.swap(bandDataSets);
        return found;
    }

    Report& report() { return report_; }

    // DATE, TIME and NOW stay fixed for one prepare, so that every page shows the same moment.
    void freezeClock() {
        for (const char* name : {"DATE", "TIME", "NOW"})
            frozenClock_[name] = *detail::builtInVariableOfClock(name);
    }

private:
    std::optional<Value> clockVariable(const std::string& upper) {
        auto frozen = frozenClock_.find(upper);
        if (frozen != frozenClock_.end())
            return frozen->second;
        return detail::builtInVariableOfClock(upper);
    }

    Report& report_;
    std::unordered_map<std::string, Value> frozenClock_;
};

} // namespace engine
