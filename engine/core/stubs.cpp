// Temporary stand-ins so that the public API links while the engine is being written.
#include "engine/core/dataset.h"
#include "engine/core/error.h"
#include "engine/core/expression.h"
#include "engine/core/prepared.h"
#include "engine/core/report.h"
#include "engine/core/template_format.h"

namespace engine {

namespace {
// Throwing is the whole job of this helper, and [[noreturn]] is what lets the value-returning
// functions below consist of a single call without a return statement. Without the attribute the
// compiler would see them run off their end. The error kind NotImplemented lets a caller tell this
// apart from other engine errors.
[[noreturn]] void notImplemented(const char* what) {
    // `what` has to become a std::string first, because two C strings cannot be joined with +.
    throw Error(ErrorKind::NotImplemented, std::string(what) + " is not implemented yet");
}
} // namespace

// The four conversions throw whatever the value holds, so a null or an already matching type gets
// no shortcut.
std::string Value::toText() const {
    notImplemented("Value::toText");
}
double Value::toNumber() const {
    notImplemented("Value::toNumber");
}
DateTime Value::toDateTime() const {
    notImplemented("Value::toDateTime");
}
bool Value::toBoolean() const {
    notImplemented("Value::toBoolean");
}
// Being noexcept, this one must not call notImplemented: an exception leaving it would end the
// process through std::terminate. It answers "?" for every type instead.
const char* valueTypeName(Value::Type) noexcept {
    return "?";
}
std::string formatNumber(double) {
    notImplemented("formatNumber");
}
std::optional<double> parseNumber(std::string_view) {
    notImplemented("parseNumber");
}
std::optional<DateTime> parseDateTime(std::string_view) {
    notImplemented("parseDateTime");
}
std::string formatDateTime(DateTime) {
    notImplemented("formatDateTime");
}
double toSerialDays(DateTime) {
    notImplemented("toSerialDays");
}
DateTime fromSerialDays(double) {
    notImplemented("fromSerialDays");
}
DateTime makeDateTime(int, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned) {
    notImplemented("makeDateTime");
}

// Throws for an empty vector too, so this constructor never yields an object.
PictureData::PictureData(std::vector<std::uint8_t>) {
    notImplemented("PictureData");
}
const std::vector<std::uint8_t>& PictureData::bytes() const {
    notImplemented("PictureData");
}
std::optional<PictureData::Format> PictureData::detectFormat(const std::vector<std::uint8_t>&) {
    notImplemented("PictureData");
}
std::vector<std::vector<std::string>> crossTabGrid(const CrossTabObject&) {
    notImplemented("crossTabGrid");
}
// Throws instead of returning nullopt, since nullopt would tell the caller that the value has no
// problem.
std::optional<std::string> barcodeValueProblem(BarcodeKind, const std::string&) {
    notImplemented("barcodeValueProblem");
}
ReportObject makeDefaultObject(ObjectKind, std::string) {
    notImplemented("makeDefaultObject");
}
double PageSetup::pageWidth() const {
    notImplemented("PageSetup");
}
double PageSetup::pageHeight() const {
    notImplemented("PageSetup");
}

// Also noexcept, so it returns an empty view rather than throwing. Its data() is null; use the
// size and do not treat it as a C string.
std::string_view emptyTemplateBytes() noexcept {
    return {};
}
std::string writeTemplate(const Template&) {
    notImplemented("writeTemplate");
}
Template readTemplate(std::string_view) {
    notImplemented("readTemplate");
}
// The exception comes before the path is touched, so an existing file keeps its content.
void writeTemplateFile(const Template&, const std::filesystem::path&) {
    notImplemented("writeTemplateFile");
}
Template readTemplateFile(const std::filesystem::path&) {
    notImplemented("readTemplateFile");
}

std::optional<std::size_t> DataSet::findColumn(std::string_view) const {
    notImplemented("DataSet");
}
Value DataSet::field(std::string_view) const {
    notImplemented("DataSet");
}
// Since construction throws, no data set made here ever reaches addRow, next or value.
MemoryDataSet::MemoryDataSet(std::string, std::vector<std::string>) {
    notImplemented("DataSet");
}
void MemoryDataSet::addRow(std::vector<Value>) {
    notImplemented("DataSet");
}
void MemoryDataSet::clear() {
    notImplemented("DataSet");
}
void MemoryDataSet::next() {
    notImplemented("DataSet");
}
Value MemoryDataSet::value(std::size_t) const {
    notImplemented("DataSet");
}

std::optional<Value> BasicContext::variable(std::string_view) {
    notImplemented("BasicContext");
}
DataSet* BasicContext::dataSet(std::string_view) {
    notImplemented("BasicContext");
}
// Throws rather than returning false, because false is how an evaluation context says that a
// function is unknown.
bool BasicContext::callFunction(const std::string&, const std::array<std::string, 3>&, Value&) {
    notImplemented("BasicContext");
}
const std::string& Expression::source() const {
    notImplemented("Expression");
}
Value Expression::evaluate(EvaluationContext&) const {
    notImplemented("Expression");
}
bool TextTemplate::hasExpressions() const {
    notImplemented("TextTemplate");
}
// The second parameter is a plain function pointer, so a capturing lambda does not fit; escapeHtml
// below has the matching signature.
std::string TextTemplate::evaluate(EvaluationContext&, std::string (*)(std::string_view)) const {
    notImplemented("TextTemplate");
}
Expression Parser::compile(std::string_view) const {
    notImplemented("Parser");
}
TextTemplate Parser::compileText(std::string_view) const {
    notImplemented("Parser");
}
Value Parser::evaluate(std::string_view) {
    notImplemented("Parser");
}
Value Parser::evaluate(std::string_view, EvaluationContext&) {
    notImplemented("Parser");
}
EvaluationContext* Parser::currentContext() const {
    notImplemented("Parser");
}
// previous_ is initialised before the body throws. As the constructor never completes, the
// destructor does not run for such an object and there is no earlier context to restore.
Parser::ContextScope::ContextScope(Parser&, EvaluationContext&) : previous_(nullptr) {
    notImplemented("Parser");
}
Parser::ContextScope::~ContextScope() = default;
// The parser is created on the first call, with thread-safe initialisation, and every caller gets
// the same instance. Obtaining it works; it is the calls on it that throw.
Parser& sharedParser() {
    static Parser parser;
    return parser;
}
std::vector<std::string> builtInFunctionNames() {
    notImplemented("builtInFunctionNames");
}
std::string toExpressionLiteral(const Value&) {
    notImplemented("toExpressionLiteral");
}
std::string escapeHtml(std::string_view) {
    notImplemented("escapeHtml");
}
std::string formatFloat(std::string_view, double) {
    notImplemented("formatFloat");
}
std::string formatDateTimeAs(std::string_view, DateTime) {
    notImplemented("formatDateTimeAs");
}

std::string writePreparedReport(const PreparedReport&) {
    notImplemented("writePreparedReport");
}
PreparedReport readPreparedReport(std::string_view) {
    notImplemented("readPreparedReport");
}
void writePreparedReportFile(const PreparedReport&, const std::filesystem::path&) {
    notImplemented("writePreparedReportFile");
}
PreparedReport readPreparedReportFile(const std::filesystem::path&) {
    notImplemented("readPreparedReportFile");
}
Template templateFromPreparedPage(const PreparedPage&, const std::string&) {
    notImplemented("templateFromPreparedPage");
}

// Construction and destruction succeed, so the inline setters and getters of the class can be used
// on a Report. The main data set starts as nullptr and the callbacks start empty.
Report::Report() = default;
Report::~Report() = default;
// Throws before template_ is touched, so the current template survives. Empty bytes throw as well.
void Report::loadFromBytes(std::string_view) {
    notImplemented("Report");
}
void Report::loadFromFile(const std::filesystem::path&) {
    notImplemented("Report");
}
std::string Report::saveToBytes() const {
    notImplemented("Report");
}
void Report::saveToFile(const std::filesystem::path&) const {
    notImplemented("Report");
}
// Nothing is stored, so variables_ stays empty and a lookup by Report::Context finds no host
// variable.
void Report::setVariable(const std::string&, Value) {
    notImplemented("Report");
}
PrepareResult Report::prepare() {
    notImplemented("Report");
}
Value Report::evaluate(std::string_view) {
    notImplemented("Report");
}

} // namespace engine
