#include "reportsvc/user_functions.h"

#include "engine/core/expression.h"
#include "platform/text/ascii.h"
#include "textfuncs/textfuncs.h"

#include <array>

namespace textfuncs {

namespace {

struct NamedFunction {
    std::string_view upperName;
    ReportFunction function;
};

// In the order of comparison; the first equal name is taken.
constexpr std::array<NamedFunction, 4> kFunctions = {{
    {"MONEYTOCN", ReportFunction::MoneyToCn},
    {"MONEYTOEN", ReportFunction::MoneyToEn},
    {"DATETOEN", ReportFunction::DateToEn},
    {"NUMBERTOEN", ReportFunction::NumberToEn},
}};

// An argument text evaluated as a report expression in the report being prepared.
engine::Value Evaluate(const std::string& argumentText) {
    return engine::sharedParser().evaluate(argumentText);
}

} // namespace

std::optional<ReportFunction> FindReportFunction(std::string_view name) {
    for (const NamedFunction& entry : kFunctions) {
        if (platform::equalsIgnoringCase(name, entry.upperName))
            return entry.function;
    }
    return std::nullopt;
}

void HandleUserFunction(const std::string& name, const std::string& p1, const std::string& p2,
                        const std::string& /*p3*/, engine::Value& val) {
    const std::optional<ReportFunction> function = FindReportFunction(name);
    if (!function)
        return;
    switch (*function) {
    case ReportFunction::MoneyToCn:
        val = MoneyToCnText(Evaluate(p1).toNumber());
        break;
    case ReportFunction::MoneyToEn:
        val = MoneyToEnText(Evaluate(p1).toNumber());
        break;
    case ReportFunction::DateToEn: {
        // The format is evaluated and converted before the date.
        const std::string format = Evaluate(p1).toText();
        const engine::DateTime date = Evaluate(p2).toDateTime();
        val = DateToEnText(date, format);
        break;
    }
    case ReportFunction::NumberToEn:
        val = NumberToEnText(Evaluate(p1).toNumber());
        break;
    }
}

} // namespace textfuncs
