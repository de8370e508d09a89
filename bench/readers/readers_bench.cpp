// The template and prepared-report readers and the INI section list against the size of their
// input, each next to a floor that any reader of the same input pays: a plain JSON parse of the
// same bytes, one pass over the INI lines. Time per MB must stay flat as the input grows.
#include "engine/core/error.h"
#include "engine/core/object_kinds.h"
#include "engine/core/prepared.h"
#include "engine/core/template_format.h"
#include "platform/ini/ini_file.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// Checks that reading time grows in step with the input, by timing the readers on inputs of
// several sizes beside a simpler pass over the same bytes. The builders make the inputs, and
// `setBytes` attaches the size to a run. `RatioReporter` needs that size: it keeps seconds and
// megabytes per run and pairs a reader with its floor through the size at the end of the benchmark
// name. A new pair therefore needs the same arguments on both benchmarks and an entry in
// `PrintRatios`.
constexpr std::size_t kObjectsPerPage = 90000; // the reader allows 100,000
constexpr double kMegabyte = 1024.0 * 1024.0;

// The index goes into the name and the text, so the objects differ from one another. The
// horizontal position repeats after 150 objects and runs from 10 to 159.
engine::ReportObject textObject(std::size_t index) {
    engine::TextObject text;
    text.text =
        "[DSREPORT.\"amount\"] [FORMATFLOAT('#,##0.00', [amount])] " + std::to_string(index);
    return engine::ReportObject{"Memo" + std::to_string(index),
                                {10.0 + static_cast<double>(index % 150), 20, 50, 8},
                                std::move(text)};
}

// A template of text objects whose written form is at least `megabytes` large.
std::string templateBytes(std::size_t megabytes) {
    // Kept between calls, because the library may call a benchmark function several times while it
    // looks for an iteration count. References into a std::map stay valid when other sizes are
    // added, so callers may hold on to them.
    static std::map<std::size_t, std::string> made;
    std::string& bytes = made[megabytes];
    // An empty string means this size has not been made yet.
    if (bytes.empty()) {
        engine::Template one{
            "", engine::kDefaultReportLanguage, {engine::Page{{}, {textObject(0)}, {}}}};
        engine::Template two = one;
        two.pages[0].objects.push_back(textObject(1));
        // The size of one written object, found as the difference between templates with two
        // objects and with one, so the fixed frame drops out.
        const std::size_t objectBytes =
            engine::writeTemplate(two).size() - engine::writeTemplate(one).size();
        // The + 1 makes up for the division rounding down. If an object took 200 bytes, 1 MB would
        // need 1048576 / 200 + 1 = 5243 objects. Later objects carry longer numbers, which only
        // adds to the size.
        const std::size_t objects = megabytes * 1024 * 1024 / objectBytes + 1;
        engine::Template report;
        for (std::size_t i = 0; i < objects; ++i) {
            // Also true for i = 0, so there is a page before the first back() is used. Object
            // 90,000 starts the second page.
            if (i % kObjectsPerPage == 0)
                report.pages.emplace_back();
            report.pages.back().objects.push_back(textObject(i));
        }
        bytes = engine::writeTemplate(report);
    }
    return bytes;
}

// The shape that once stalled hosts: one array of small objects ({"a": 1}, refused only after
// the whole document is read), at least `megabytes` large.
std::string arrayOfSmallObjects(std::size_t megabytes) {
    static std::map<std::size_t, std::string> made;
    std::string& bytes = made[megabytes];
    if (bytes.empty()) {
        // The first object is written here without a comma, so the loop can put one in front of
        // each further object.
        bytes = R"({"format": "tavora-report", "version": 1, "pages": [{"objects": [{"a": 1})";
        // Each turn adds 10 bytes, so 1 MB takes roughly 105,000 objects.
        while (bytes.size() < megabytes * 1024 * 1024)
            bytes += R"(, {"a": 1})";
        // Closes the object list, the page, the page list and the document, so the text is valid
        // JSON and the plain parser accepts it.
        bytes += "]}]}";
    }
    return bytes;
}

// A prepared report of one-object pages, at least `megabytes` large.
std::string preparedBytes(std::size_t megabytes) {
    static std::map<std::size_t, std::string> made;
    std::string& bytes = made[megabytes];
    if (bytes.empty()) {
        engine::PreparedReport report;
        report.reportName = "bench";
        // The written size is only known after writing, so pages are added in steps and the whole
        // report is written again until it is large enough.
        while (bytes.size() < megabytes * 1024 * 1024) {
            // A step is 1 + megabytes * 1000 pages: 1,001 and then 2,002 for 1 MB, and 10,001 at
            // first for 10 MB. Larger targets take larger steps, which keeps the number of
            // rewrites down.
            const std::size_t pages = report.pages.size() + 1 + megabytes * 1000;
            while (report.pages.size() < pages) {
                engine::PreparedPage page;
                page.objects.push_back(textObject(report.pages.size()));
                report.pages.push_back(std::move(page));
            }
            bytes = engine::writePreparedReport(report);
        }
    }
    return bytes;
}

// One section takes 86 bytes while its number has one digit. The numbers make the section names
// unique.
std::string iniText(std::size_t sections) {
    std::string text;
    for (std::size_t i = 0; i < sections; ++i)
        text += "[file" + std::to_string(i) + ".dll]\r\nsha256=" + std::string(64, 'a') + "\r\n";
    return text;
}

// Every benchmark here must call this, since the reporter takes the "MB" counter with at(), which
// throws if it is absent.
void setBytes(benchmark::State& state, const std::string& bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    // The N that Complexity() fits the times against; the INI benchmarks replace it with their
    // section count.
    state.SetComplexityN(static_cast<std::int64_t>(bytes.size()));
    state.counters["MB"] = static_cast<double>(bytes.size()) / kMegabyte;
}

void BM_ReadTemplate(benchmark::State& state) {
    // Static, so that repeated calls of this function make the registration once and it stays in
    // place.
    static engine::AllObjectKindsRegistration kinds;
    // Fetched ahead of the loop, so making the input is not timed.
    const std::string& bytes = templateBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(engine::readTemplate(bytes));
    setBytes(state, bytes);
}

void BM_ParseTemplateJson(benchmark::State& state) {
    const std::string& bytes = templateBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(bytes));
    setBytes(state, bytes);
}

void BM_RefuseSmallObjects(benchmark::State& state) {
    const std::string& bytes = arrayOfSmallObjects(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // The refusal is the expected result and its cost is part of the time. A template that is
        // accepted marks the run as an error, which keeps it out of the ratios.
        try {
            engine::readTemplate(bytes);
            state.SkipWithError("the template was not refused");
        } catch (const engine::TemplateFormatError&) {
        }
    }
    setBytes(state, bytes);
}

// This input is valid JSON, so the floor parses all of it, although the template reader refuses
// the same bytes.
void BM_ParseSmallObjectsJson(benchmark::State& state) {
    const std::string& bytes = arrayOfSmallObjects(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(bytes));
    setBytes(state, bytes);
}

void BM_ReadPreparedReport(benchmark::State& state) {
    const std::string& bytes = preparedBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(engine::readPreparedReport(bytes));
    setBytes(state, bytes);
}

void BM_ParsePreparedJson(benchmark::State& state) {
    const std::string& bytes = preparedBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(bytes));
    setBytes(state, bytes);
}

void BM_IniSectionNames(benchmark::State& state) {
    // A value and not a reference, because iniText does not keep what it makes.
    const std::string text = iniText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::IniDocument(text).sectionNames());
    setBytes(state, text);
    // Must come after setBytes, whose byte count it replaces: the fit is then over the number of
    // sections.
    state.SetComplexityN(state.range(0));
}

// The floor for the INI reader: it finds each line end once and looks at the first character of
// the line.
void BM_IniSplitLines(benchmark::State& state) {
    const std::string text = iniText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::size_t sections = 0;
        for (std::size_t pos = 0; pos < text.size();) {
            std::size_t end = text.find('\n', pos);
            sections += text[pos] == '[';
            // Without a further line break the position jumps to the end of the text, which ends
            // the loop. Otherwise it moves past the break, so an empty line cannot stall it.
            pos = end == std::string::npos ? text.size() : end + 1;
        }
        benchmark::DoNotOptimize(sections);
    }
    setBytes(state, text);
    state.SetComplexityN(state.range(0));
}

// The argument is the size in megabytes. The floor on the next line uses the same three, as a
// reader's run without a counterpart is left out of the ratios.
BENCHMARK(BM_ReadTemplate)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ParseTemplateJson)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefuseSmallObjects)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_ParseSmallObjectsJson)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPreparedReport)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ParsePreparedJson)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
// Here the argument is the number of sections, not megabytes.
BENCHMARK(BM_IniSectionNames)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity();
BENCHMARK(BM_IniSplitLines)->Arg(1000)->Arg(10000)->Arg(100000);

// Prints as usual, then per size our CPU time per MB and its ratio to the floor's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Lets through measured runs only, not the summary rows such as those of Complexity(),
            // and no run that ended in an error.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times_[run.benchmark_name()] = {run.GetAdjustedCPUTime() /
                                                    benchmark::GetTimeUnitMultiplier(run.time_unit),
                                                run.counters.at("MB").value};
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const {
        // The reader comes first and its floor second.
        const std::pair<const char*, const char*> pairs[] = {
            {"BM_ReadTemplate", "BM_ParseTemplateJson"},
            {"BM_RefuseSmallObjects", "BM_ParseSmallObjectsJson"},
            {"BM_ReadPreparedReport", "BM_ParsePreparedJson"},
            {"BM_IniSectionNames", "BM_IniSplitLines"},
        };
        std::printf("\nCPU seconds per MB, and against the floor in this run:\n");
        for (const auto& [ours, floor] : pairs) {
            for (const auto& [name, time] : times_) {
                // The slash belongs to the test, so a benchmark whose name merely begins with the
                // same letters does not match.
                if (name.rfind(std::string(ours) + "/", 0) != 0)
                    continue;
                // Keeps the slash: "BM_ReadTemplate/10" leaves "/10", and the floor's key becomes
                // "BM_ParseTemplateJson/10".
                const std::string size = name.substr(std::string(ours).size());
                const auto peer = times_.find(floor + size);
                // The floor was filtered out or failed at this size, so there is nothing to
                // compare with.
                if (peer == times_.end())
                    continue;
                // The last figure divides plain seconds, which is enough because both runs read an
                // input of the same size.
                std::printf("  %-28s %8.2f MB %8.4f s/MB   %-26s %8.4f s/MB   ratio %.2fx\n",
                            name.c_str(), time.megabytes, time.seconds / time.megabytes,
                            peer->first.c_str(), peer->second.seconds / peer->second.megabytes,
                            time.seconds / peer->second.seconds);
            }
        }
    }

private:
    struct Time {
        double seconds;
        double megabytes;
    };
    // Ordered by name, so the sizes of one benchmark come out together, as /1, /10, /100.
    std::map<std::string, Time> times_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Stops on a misspelt option before any large input is made.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Comes after the run, when the times of the readers and of their floors have been collected.
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
