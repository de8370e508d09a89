// The designer's checks of expressions, through the engine's shared parser: as the user types
// (the expression editor, the property panel) and over the whole template before a save.
#pragma once

#include "engine/core/template.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::ui {

// How a member holds its expressions: a whole expression (a barcode's value, a check box's
// condition) or literal text with [expression] parts (texts, rounded rectangles, rich text).
enum class ExpressionForm { Expression, Text };

// The member of an object that holds its expressions (a text's text, a rich text's HTML, a
// barcode's value, a check box's condition) and its form; nullptr for kinds without any.
const std::string* objectExpressions(const ReportObject& object, ExpressionForm* form = nullptr);
std::string* objectExpressions(ReportObject& object, ExpressionForm* form = nullptr);

// The syntax error of the text, or nullopt when prepare can compile it. A part of a text that is
// no expression counts as fine when it names one of `columns` (the main data set's), as prepare
// then reads it as that column.
std::optional<std::string> expressionProblem(ExpressionForm form, std::string_view text,
                                             const std::vector<std::string>& columns);

struct ObjectProblem {
    int page = 0; // from 0
    std::string object;
    std::string message;
    // "Memo3 (page 1): syntax error ...": the object and its page, as prepare names them.
    std::string describe() const;
};

// Every expression of every object of the template that would stop prepare with a syntax
// error, in page and object order.
std::vector<ObjectProblem> findExpressionProblems(const Template& report,
                                                  const std::vector<std::string>& columns);

} // namespace engine::ui
