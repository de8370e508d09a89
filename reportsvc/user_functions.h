// The report host's handler of the engine's user-function event: the four report functions
// MoneyToCn, MoneyToEn, DateToEn and NumberToEn, callable from report expressions.
//
// Lives with the report host, not in textfuncs/, so that the converters in textfuncs.h stay
// free of the report engine.
#pragma once

#include "engine/core/value.h"

#include <optional>
#include <string>
#include <string_view>

namespace textfuncs {

enum class ReportFunction { MoneyToCn, MoneyToEn, DateToEn, NumberToEn };

// The report function a name selects: the name upper-cased (ASCII letters a to z only) is
// compared exactly with MONEYTOCN, MONEYTOEN, DATETOEN and NUMBERTOEN, in that order. Any other
// name (a longer one, one with a non-ASCII letter) selects none.
std::optional<ReportFunction> FindReportFunction(std::string_view name);

// Handles one call of the user-function event. `name` is the function name as written, p1 to
// p3 the argument texts as written (not evaluated; missing ones empty).
//
// For the four names, each argument used is evaluated by the engine's shared parser (so it
// sees the report being prepared: data fields, variables, other functions) and converted:
//   MoneyToCn(amount), MoneyToEn(amount), NumberToEn(value): p1 to a number;
//   DateToEn(format, date): p1 to text first, then p2 to a date-time.
// The converter's text is stored in `val`. p3 is never used.
//
// Any other name leaves `val` exactly as it came and evaluates nothing. Nothing is caught: a
// parse error or a value that does not convert (a text that is no number, null where a number
// is needed) propagates to the engine with `val` untouched.
void HandleUserFunction(const std::string& name, const std::string& p1, const std::string& p2,
                        const std::string& p3, engine::Value& val);

} // namespace textfuncs
