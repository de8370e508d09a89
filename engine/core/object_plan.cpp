/*
 * Compiles the expressions of a template object once and evaluates them for every copy of it.
 * compileObjectPlan fills one member of the plan, or none, depending on the object's kind;
 * resolveObject and shownTextOf then read that same member, so the three switches must agree on
 * which kind uses which. rethrowWithPlace adds the place to an error that arises on the way.
 */
#include "engine/core/object_plan.h"

#include "engine/core/error.h"

#include <exception>
#include <variant>

namespace engine {

// Calls in the text come first, then those of the single expression; a member the kind does not
// use is still default-constructed.
std::vector<const AggregateCall*> ObjectPlan::aggregates() const {
    std::vector<const AggregateCall*> calls = text.aggregates();
    std::vector<const AggregateCall*> ofExpression = expression.aggregates();
    calls.insert(calls.end(), ofExpression.begin(), ofExpression.end());
    return calls;
}

ObjectPlan compileObjectPlan(const ReportObject& object) {
    ObjectPlan plan;
    // There is no default case, so a compiler that checks switches over enums can point here when
    // a kind is added.
    switch (object.kind()) {
    case ObjectKind::Text:
        plan.text = sharedParser().compileText(std::get<TextObject>(object.content).text);
        break;
    case ObjectKind::RichText:
        plan.text = sharedParser().compileText(std::get<RichTextObject>(object.content).html);
        break;
    case ObjectKind::RoundRect:
        plan.text = sharedParser().compileText(std::get<RoundRectObject>(object.content).text);
        break;
    case ObjectKind::CheckBox:
        plan.expression =
            sharedParser().compile(std::get<CheckBoxObject>(object.content).expression);
        break;
    case ObjectKind::Barcode:
        plan.expression =
            sharedParser().compile(std::get<BarcodeObject>(object.content).expression);
        break;
    case ObjectKind::Line:
    case ObjectKind::Picture:
    case ObjectKind::Shape:
    case ObjectKind::Chart:
    case ObjectKind::CrossTab:
        break; // no expression evaluated per row
    }
    return plan;
}

void resolveObject(ReportObject& object, const ObjectPlan& plan, EvaluationContext& context) {
    switch (object.kind()) {
    case ObjectKind::Text: {
        auto& text = std::get<TextObject>(object.content);
        // Without expressions the object already holds its final text, being a copy of the
        // template object, so nothing is written.
        if (plan.text.hasExpressions())
            text.text = plan.text.evaluate(context);
        break;
    }
    case ObjectKind::RichText: {
        auto& rich = std::get<RichTextObject>(object.content);
        // The text around the expressions is HTML, so the evaluation gets escapeHtml for it; the
        // plain texts of the other kinds are evaluated without.
        if (plan.text.hasExpressions())
            rich.html = plan.text.evaluate(context, escapeHtml);
        break;
    }
    case ObjectKind::RoundRect: {
        auto& round = std::get<RoundRectObject>(object.content);
        if (plan.text.hasExpressions())
            round.text = plan.text.evaluate(context);
        break;
    }
    case ObjectKind::CheckBox:
        // The result goes into a field of its own, so the expression stays in the prepared object
        // beside it.
        std::get<CheckBoxObject>(object.content).checked =
            plan.expression.evaluate(context).toBoolean();
        break;
    case ObjectKind::Barcode:
        std::get<BarcodeObject>(object.content).value = plan.expression.evaluate(context).toText();
        break;
    case ObjectKind::Chart:
    case ObjectKind::CrossTab:
        break; // computed once, before the pass over the rows
    case ObjectKind::Line:
    case ObjectKind::Picture:
    case ObjectKind::Shape:
        break; // nothing in them is evaluated: copies of the template
    }
}

// Must give what resolveObject would store for these three kinds: change the two together.
std::string shownTextOf(const ReportObject& object, const ObjectPlan& plan,
                        EvaluationContext& context) {
    switch (object.kind()) {
    case ObjectKind::Text:
        return plan.text.hasExpressions() ? plan.text.evaluate(context)
                                          : std::get<TextObject>(object.content).text;
    case ObjectKind::RoundRect:
        return plan.text.hasExpressions() ? plan.text.evaluate(context)
                                          : std::get<RoundRectObject>(object.content).text;
    case ObjectKind::Barcode:
        return plan.expression.evaluate(context).toText();
    default:
        return {};
    }
}

void rethrowWithPlace(const std::string& place) {
    try {
        // Needs an exception being handled: a bare throw outside a catch block ends the program
        // through std::terminate.
        throw;
    } catch (const Error& error) {
        // Error is caught first so that its kind survives; what is thrown is a plain Error, so the
        // type of a derived class is lost.
        throw Error(error.kind(), place + ": " + error.what());
    } catch (const std::exception& error) {
        throw Error(ErrorKind::Host, place + ": " + error.what());
    } catch (...) {
        throw Error(ErrorKind::Host, place + ": an unknown error occurred");
    }
}

} // namespace engine
