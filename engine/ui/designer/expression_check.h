// The designer's checks of expressions, through the engine's shared parser: as the user types
// (the expression editor, the property panel) and over the whole template before a save.
#pragma once

#include "engine/core/expression.h"
#include "engine/core/template.h"
#include "engine/ui/designer/field_list.h"

#include <functional>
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

// The columns the designer knows: the main data set's and each detail band's query columns.
// Fields of data sets whose columns it does not know are not checked: with no data set open, a
// detail band over a host's data set or a query that cannot be described, nothing is said.
struct KnownColumns {
    std::string mainDataSet; // "" when none is open
    std::vector<std::string> main;
    std::vector<FieldGroup> details; // by band name; a group with a problem is unknown
    // Whether a bare name is a variable (Report::hasVariable); without it bare names, which may
    // be variables, are not checked.
    std::function<bool(std::string_view)> isVariable;
};

// The first field that names no column of its data set where the expression stands (`band`:
// rowsBandOf() the band of the object or of the band's own expression; nullptr for a page's
// objects), worded
// as prepare's error; nullopt when every field is known or cannot be told.
std::optional<std::string> unknownColumnProblem(const std::vector<FieldReference>& fields,
                                                const KnownColumns& known, const Band* band);

// The band whose rows the expressions of band `band` of the page read: the band itself, or for a
// child band the band it hangs from.
const Band* rowsBandOf(const Page& page, std::size_t band);

// The syntax error of the text, else its first unknown column, as above.
std::optional<std::string> expressionProblem(ExpressionForm form, std::string_view text,
                                             const KnownColumns& known, const Band* band);

struct ObjectProblem {
    int page = 0;       // from 0
    std::string object; // the object's or band's name, to select it
    std::string place;  // "Memo3 in MasterData1 (page 1)", as prepare names it
    std::string message;
    // "Memo3 in MasterData1 (page 1): syntax error ...": the text prepare's error has.
    std::string describe() const;
};

// Every expression of every object of the template that would stop prepare with a syntax error
// or an unknown column, in page and object order.
std::vector<ObjectProblem> findExpressionProblems(const Template& report,
                                                  const KnownColumns& known);

} // namespace engine::ui
