// Internal: the compiled expressions of template objects and how an object becomes its
// prepared copy (shared by the page-per-row path and the band layout).
#pragma once

#include "engine/core/expression.h"
#include "engine/core/template.h"

#include <string>
#include <vector>

namespace engine {

// The compiled expressions of one template object.
struct ObjectPlan {
    TextTemplate text;     // text, rich text, rounded rectangle
    Expression expression; // check box, barcode

    // The aggregate calls of the object's expressions.
    std::vector<const AggregateCall*> aggregates() const;
};

// Throws SyntaxError for a faulty expression.
ObjectPlan compileObjectPlan(const ReportObject& object);

// Turns one template object into its prepared copy.
void resolveObject(ReportObject& object, const ObjectPlan& plan, EvaluationContext& context);

// The text the object's prepared copy would show (a text, rounded rectangle or barcode; "" for
// other kinds), evaluated without copying the object.
std::string shownTextOf(const ReportObject& object, const ObjectPlan& plan,
                        EvaluationContext& context);

// Rethrows the error in flight as an engine::Error whose message names where it happened.
[[noreturn]] void rethrowWithPlace(const std::string& place);

} // namespace engine
