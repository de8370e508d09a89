// Bands as they are printed, for writers that take a banded report row by row (a data workbook)
// instead of as pages. Prepare calls the sink for every band it prints, in print order, while the
// band's row is current, so the writer can evaluate the band's expressions itself. With a band
// sink, prepare lays out no page: the objects are evaluated only when the sink asks for them.
#pragma once

#include "engine/core/expression.h"
#include "engine/core/template.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// The objects of a printed band, evaluated on demand in the band's row: each call evaluates
// anew. An error names the object and the row as the page layout names them.
class PrintedObjects {
public:
    virtual ~PrintedObjects() = default;
    // The band's objects as designed (content unevaluated, y from the band's top).
    virtual const std::vector<ReportObject>& designed() const = 0;
    // The text object `o` shows: a text, rounded rectangle or barcode ("" for other kinds).
    virtual std::string shownText(std::size_t o) = 0;
    // Whether check box `o` is checked.
    virtual bool checked(std::size_t o) = 0;
    // Runs `evaluate`, work on object `o`'s expressions, naming the object in an error it throws.
    virtual void evaluateFor(std::size_t o, const std::function<void()>& evaluate) = 0;
};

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
    PrintedObjects* objects = nullptr;
    // Per object: the expression when the object's whole text is one [expression] part.
    const std::vector<std::optional<Expression>>* soleExpressions = nullptr;
    // The context the band is evaluated in: the expressions above evaluate as the band's do.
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
