/*
 * Finds expressions in a report template that do not parse or that name a column absent from their
 * data set. The walk goes page by page and band by band, takes each object's expression string,
 * and checks it together with the band whose rows it reads. Syntax comes first, and the parsed
 * fields are looked up in the known columns only once it has passed, so one string gives at most
 * one message. Parser exceptions are turned into returned messages, and the column lookup stays
 * silent where the columns are not known.
 */
#include "engine/ui/designer/expression_check.h"

#include "engine/core/places.h"
#include "platform/text/ascii.h"

#include <algorithm>
#include <utility>

namespace engine::ui {

namespace {

// Ignores case, so a column "Price" is found by the name "PRICE".
bool namesColumn(const std::string& name, const std::vector<std::string>& columns) {
    return std::any_of(columns.begin(), columns.end(), [&](const std::string& column) {
        return platform::equalsIgnoringCase(column, name);
    });
}

// The query columns of the detail band `band`, or nullptr when it is none or they are unknown.
const FieldGroup* detailColumnsOf(const Band* band, const KnownColumns& known) {
    // Without a name the band cannot be matched to a group, and without a query there are no query
    // columns to look up.
    if (!band || band->kind != BandKind::DetailData || band->name.empty() || band->query.empty())
        return nullptr;
    // The band name is compared exactly here, unlike the case-blind comparison in
    // unknownColumnProblem. The first group with that name decides: if it carries a problem, the
    // columns count as unknown.
    for (const FieldGroup& group : known.details)
        if (group.dataSet == band->name)
            return group.problem.empty() ? &group : nullptr;
    return nullptr;
}

// [column], a column part or a bare name (not a variable): in a detail band its rows are
// searched first, then the master's.
std::optional<std::string> unknownMainColumn(const FieldReference& field, const KnownColumns& known,
                                             const Band* band) {
    if (known.mainDataSet.empty())
        return std::nullopt;
    std::string searched;
    if (band && band->kind == BandKind::DetailData) {
        const FieldGroup* detail = detailColumnsOf(band, known);
        // Unknown detail columns end the check without a message, even if the main set lacks the
        // name, because the detail rows might have it. Example: with detail columns Qty and Price
        // and main columns Id and Customer, "qty" and "customer" pass, while "Total" is reported.
        if (!detail || namesColumn(field.column, detail->columns) ||
            namesColumn(field.column, known.main))
            return std::nullopt;
        searched = noColumnMessage(band->name, field.column, known.mainDataSet);
    } else {
        if (namesColumn(field.column, known.main))
            return std::nullopt;
        searched = noColumnMessage(known.mainDataSet, field.column);
    }
    return field.bareName ? unknownNameMessage(field.column, searched) : searched;
}

} // namespace

// The returned pointer aims into the object's content, so it is valid only until that content is
// replaced by another kind. When the result is nullptr, *form is left untouched.
const std::string* objectExpressions(const ReportObject& object, ExpressionForm* form) {
    const auto result = [form](const std::string& member, ExpressionForm its) {
        if (form)
            *form = its;
        return &member;
    };
    if (const auto* text = std::get_if<TextObject>(&object.content))
        return result(text->text, ExpressionForm::Text);
    if (const auto* round = std::get_if<RoundRectObject>(&object.content))
        return result(round->text, ExpressionForm::Text);
    if (const auto* rich = std::get_if<RichTextObject>(&object.content))
        return result(rich->html, ExpressionForm::Text);
    if (const auto* barcode = std::get_if<BarcodeObject>(&object.content))
        return result(barcode->expression, ExpressionForm::Expression);
    if (const auto* checkBox = std::get_if<CheckBoxObject>(&object.content))
        return result(checkBox->expression, ExpressionForm::Expression);
    return nullptr;
}

std::string* objectExpressions(ReportObject& object, ExpressionForm* form) {
    // The cast is sound because the object came in non-const. std::as_const picks the const
    // overload; without it this function would call itself endlessly.
    return const_cast<std::string*>(objectExpressions(std::as_const(object), form));
}

// Stops at the first unknown field. A data set that is neither the main one nor a listed detail
// group passes without a message.
std::optional<std::string> unknownColumnProblem(const std::vector<FieldReference>& fields,
                                                const KnownColumns& known, const Band* band) {
    for (const FieldReference& field : fields) {
        // A variable needs no column. With no isVariable to ask, a bare name is skipped as well,
        // since it could be one.
        if (field.bareName && (!known.isVariable || known.isVariable(field.column)))
            continue;
        if (field.dataSet.empty()) {
            if (auto problem = unknownMainColumn(field, known, band))
                return problem;
            continue;
        }
        // The main data set is tried before the detail groups, so a detail band of the same name
        // is not consulted for such a field.
        if (!known.mainDataSet.empty() &&
            platform::equalsIgnoringCase(field.dataSet, known.mainDataSet)) {
            if (!namesColumn(field.column, known.main))
                return noColumnMessage(known.mainDataSet, field.column);
            continue;
        }
        // A detail band's rows by its name: its query's columns.
        for (const FieldGroup& group : known.details) {
            if (group.problem.empty() &&
                platform::equalsIgnoringCase(group.dataSet, field.dataSet) &&
                !namesColumn(field.column, group.columns))
                return noColumnMessage(group.dataSet, field.column);
        }
    }
    return std::nullopt;
}

std::optional<std::string> expressionProblem(ExpressionForm form, std::string_view text,
                                             const KnownColumns& known, const Band* band) {
    // This must come before the column lookup, so that a syntax error is the message shown when a
    // string has both faults. The string is then parsed again below to obtain its fields.
    if (auto problem = expressionProblem(form, text, known.main))
        return problem;
    try {
        return unknownColumnProblem(form == ExpressionForm::Expression
                                        ? sharedParser().compile(text).fields()
                                        : sharedParser().compileText(text).fields(),
                                    known, band);
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

std::optional<std::string> expressionProblem(ExpressionForm form, std::string_view text,
                                             const std::vector<std::string>& columns) {
    try {
        if (form == ExpressionForm::Expression) {
            sharedParser().compile(text);
            return std::nullopt;
        }
        // The parser does not throw for these parts but keeps the syntax error with each. Example:
        // a part "Unit Price" is fine when the columns include "unit price"; otherwise its stored
        // error is returned, and later parts are not looked at.
        for (const TextTemplate::ColumnPart& part :
             sharedParser().compileText(text).columnParts()) {
            if (!namesColumn(part.column, columns))
                return part.syntaxError;
        }
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

// Steps back over consecutive child bands. For MasterData, Child, Child, index 2 leads to index 0.
// A child at index 0 has nothing before it and is returned itself; an index past the end gives
// nullptr. The pointer is into page.bands, so adding or removing bands invalidates it.
const Band* rowsBandOf(const Page& page, std::size_t band) {
    if (band >= page.bands.size())
        return nullptr;
    while (band > 0 && page.bands[band].kind == BandKind::Child)
        --band;
    return &page.bands[band];
}

std::string ObjectProblem::describe() const {
    return place + ": " + message;
}

namespace {

// The objects of a page (`band` nullptr) or of one band.
void checkObjects(const std::vector<ReportObject>& objects, int page, const Band* band,
                  const Band* rows, std::size_t bandIndex, const KnownColumns& known,
                  std::vector<ObjectProblem>& problems) {
    for (std::size_t o = 0; o < objects.size(); ++o) {
        ExpressionForm form = ExpressionForm::Text;
        const std::string* expressions = objectExpressions(objects[o], &form);
        if (!expressions)
            continue;
        // The columns are resolved against `rows`, while the place below is worded with `band`.
        // The two differ for a child band, whose objects read the rows of the band above but are
        // reported where they stand.
        if (auto problem = expressionProblem(form, *expressions, known, rows)) {
            const auto p = static_cast<std::size_t>(page);
            problems.push_back({page, objects[o].name,
                                band ? bandObjectPlace(objects[o], o, *band, bandIndex, p)
                                     : objectPlace(objects[o], o, p),
                                *problem});
        }
    }
}

// A band's own expressions (visible when, group condition), then its objects'.
void checkBand(const Page& layout, std::size_t bandIndex, int page, const KnownColumns& known,
               std::vector<ObjectProblem>& problems) {
    const Band& band = layout.bands[bandIndex];
    const Band* rows = rowsBandOf(layout, bandIndex);
    // Both are whole expressions rather than text with parts, and each can add its own problem, so
    // one band may appear twice in the list.
    for (const std::string* expression : {&band.visibleWhen, &band.condition}) {
        if (expression->empty())
            continue; // not set
        if (auto problem = expressionProblem(ExpressionForm::Expression, *expression, known, rows))
            problems.push_back({page, band.name,
                                bandPlace(band, bandIndex, static_cast<std::size_t>(page)),
                                *problem});
    }
    checkObjects(band.objects, page, &band, rows, bandIndex, known, problems);
}

} // namespace

std::vector<ObjectProblem> findExpressionProblems(const Template& report,
                                                  const KnownColumns& known) {
    std::vector<ObjectProblem> problems;
    for (std::size_t p = 0; p < report.pages.size(); ++p) {
        const int page = static_cast<int>(p);
        // A page's own objects stand in no band, so their unqualified fields are looked up in the
        // main data set alone. The band index 0 is only a filler, unused when the band is nullptr.
        checkObjects(report.pages[p].objects, page, nullptr, nullptr, 0, known, problems);
        for (std::size_t b = 0; b < report.pages[p].bands.size(); ++b)
            checkBand(report.pages[p], b, page, known, problems);
    }
    return problems;
}

} // namespace engine::ui
