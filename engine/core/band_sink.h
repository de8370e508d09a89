// Bands as they are printed, for writers that take a banded report row by row (a data workbook)
// instead of as pages. Prepare calls the sink for every band it prints, in print order, while the
// band's row is current, so the writer can evaluate the band's expressions itself.
#pragma once

#include "engine/core/expression.h"
#include "engine/core/template.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace engine {

// One band as printed: valid only during the call.
struct PrintedBandEvent {
    std::size_t pageIndex = 0; // the template page the band belongs to
    std::size_t bandIndex = 0; // in Page::bands
    const Band* band = nullptr;
    // The kind whose rows the band stands for: its own, or for a child band the kind of the
    // band it hangs from (through a chain of children).
    BandKind role = BandKind::MasterData;
    // Group headers and footers (and their children): the group, 0 the outermost.
    std::optional<std::size_t> group;
    std::size_t groups = 0; // the groups of the page
    std::size_t row = 0;    // the master row (ROW#), 0 outside the rows
    // The band's objects with their content resolved (y from the band's top).
    const std::vector<ReportObject>* objects = nullptr;
    // Per object: the expression when the object's whole text is one [expression] part.
    const std::vector<std::optional<Expression>>* soleExpressions = nullptr;
    // The context the band was evaluated in: the expressions above evaluate as they did.
    EvaluationContext* context = nullptr;
};

class BandSink {
public:
    virtual ~BandSink() = default;
    // A group of the page begins with the current master row (before its header prints, also
    // when the header is hidden).
    virtual void groupStarts(std::size_t pageIndex, std::size_t group) = 0;
    virtual void bandPrinted(const PrintedBandEvent& event) = 0;
};

} // namespace engine
