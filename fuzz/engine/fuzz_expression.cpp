// Expressions: the input is compiled as an expression and as a text with [expression] parts and
// evaluated in a report context with one data row and a user-function handler that evaluates
// its argument texts through the shared parser. Only engine::Error may come out.
#include "engine/core/error.h"
#include "engine/core/expression.h"
#include "engine/core/report.h"

namespace {

struct Fixture {
    engine::MemoryDataSet data{"DSREPORT", {"name", "amount", "day", "empty"}};
    engine::Report report;
    Fixture() {
        data.addRow({engine::Value("Wang"), engine::Value(12.5),
                     engine::Value(engine::makeDateTime(2024, 3, 5)), engine::Value()});
        report.setReportName("Fuzz");
        report.setMainDataSet(&data);
        report.setUserFunctionHandler([](const std::string& name, const std::string& p1,
                                         const std::string& p2, const std::string& p3,
                                         engine::Value& val) {
            if (name == "UNKNOWN")
                return;
            std::string result = engine::sharedParser().evaluate(p1).toText();
            result += engine::sharedParser().evaluate(p2).toText();
            result += engine::sharedParser().evaluate(p3).toText();
            val = result;
        });
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        engine::Value value = fixture.report.evaluate(text);
        value.toText();
    } catch (const engine::Error&) {
    }
    try {
        engine::TextTemplate compiled = engine::sharedParser().compileText(text);
        engine::Template one;
        engine::TextObject object;
        object.text = text;
        one.pages.push_back(engine::Page{{}, {engine::ReportObject{"Memo1", {}, object}}, {}});
        fixture.report.setTemplate(one);
        (void)fixture.report.prepare(); // errors are reported, not thrown; any outcome will do
    } catch (const engine::Error&) {
    }
    fixture.data.first();
    return 0;
}
