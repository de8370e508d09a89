#include "engine/ui/designer/expression_check.h"

#include "engine/core/expression.h"
#include "platform/text/ascii.h"

#include <algorithm>
#include <utility>

namespace engine::ui {

namespace {

bool namesColumn(const std::string& name, const std::vector<std::string>& columns) {
    return std::any_of(columns.begin(), columns.end(), [&](const std::string& column) {
        return platform::equalsIgnoringCase(column, name);
    });
}

} // namespace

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
    return const_cast<std::string*>(objectExpressions(std::as_const(object), form));
}

std::optional<std::string> expressionProblem(ExpressionForm form, std::string_view text,
                                             const std::vector<std::string>& columns) {
    try {
        if (form == ExpressionForm::Expression) {
            sharedParser().compile(text);
            return std::nullopt;
        }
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

std::string ObjectProblem::describe() const {
    return object + " (page " + std::to_string(page + 1) + "): " + message;
}

namespace {

void checkObjects(const std::vector<ReportObject>& objects, int page,
                  const std::vector<std::string>& columns, std::vector<ObjectProblem>& problems) {
    for (std::size_t o = 0; o < objects.size(); ++o) {
        ExpressionForm form = ExpressionForm::Text;
        const std::string* expressions = objectExpressions(objects[o], &form);
        if (!expressions)
            continue;
        if (auto problem = expressionProblem(form, *expressions, columns)) {
            const std::string name = objects[o].name.empty()
                                         ? std::string(objectKindName(objects[o].kind())) +
                                               " object " + std::to_string(o + 1)
                                         : objects[o].name;
            problems.push_back({page, name, *problem});
        }
    }
}

// A band's own expressions (visible when, group condition), then its objects'.
void checkBand(const Band& band, int page, const std::vector<std::string>& columns,
               std::vector<ObjectProblem>& problems) {
    for (const std::string* expression : {&band.visibleWhen, &band.condition}) {
        if (expression->empty())
            continue; // not set
        if (auto problem = expressionProblem(ExpressionForm::Expression, *expression, columns))
            problems.push_back({page, band.name, *problem});
    }
    checkObjects(band.objects, page, columns, problems);
}

} // namespace

std::vector<ObjectProblem> findExpressionProblems(const Template& report,
                                                  const std::vector<std::string>& columns) {
    std::vector<ObjectProblem> problems;
    for (std::size_t p = 0; p < report.pages.size(); ++p) {
        const int page = static_cast<int>(p);
        checkObjects(report.pages[p].objects, page, columns, problems);
        for (const Band& band : report.pages[p].bands)
            checkBand(band, page, columns, problems);
    }
    return problems;
}

} // namespace engine::ui
