// The text converters against plain snprintf formatting of the same values.
//
// Every benchmark converts one value per iteration, walking a fixed table of values. After the
// run the program prints, per converter, its time per value divided by that of its peer.
#include "textfuncs/textfuncs.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kValueCount = 4096; // a power of two, for the index mask

// Amounts as they appear on invoices: mostly cents over several orders of magnitude, some whole
// sums, a few large totals and a few amounts with a stray third decimal.
std::vector<double> MakeAmounts() {
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> magnitude(-2.0, 7.0);
    std::vector<double> amounts;
    amounts.reserve(kValueCount);
    for (size_t i = 0; i < kValueCount; ++i) {
        const double raw = std::pow(10.0, magnitude(random));
        switch (i % 10) {
        case 0:
        case 1:
            amounts.push_back(std::round(raw)); // whole
            break;
        case 2:
            amounts.push_back(std::round(raw * 1000.0)); // large total
            break;
        case 3:
            amounts.push_back(std::round(raw * 1000.0) / 1000.0); // third decimal
            break;
        default:
            amounts.push_back(std::round(raw * 100.0) / 100.0); // cents
            break;
        }
    }
    return amounts;
}

std::vector<textfuncs::DateTime> MakeDates() {
    using namespace std::chrono;
    std::mt19937_64 random(43);
    const auto first = local_days{1990y / January / 1}.time_since_epoch();
    const auto last = local_days{2040y / December / 31}.time_since_epoch();
    std::uniform_int_distribution<int64_t> moment(milliseconds(first).count(),
                                                  milliseconds(last).count());
    std::vector<textfuncs::DateTime> dates;
    dates.reserve(kValueCount);
    for (size_t i = 0; i < kValueCount; ++i) {
        dates.emplace_back(milliseconds(moment(random)));
    }
    return dates;
}

const std::vector<double>& Amounts() {
    static const std::vector<double> amounts = MakeAmounts();
    return amounts;
}

const std::vector<textfuncs::DateTime>& Dates() {
    static const std::vector<textfuncs::DateTime> dates = MakeDates();
    return dates;
}

template <typename Convert> void RunOverAmounts(benchmark::State& state, Convert convert) {
    const std::vector<double>& amounts = Amounts();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(convert(amounts[i++ & (kValueCount - 1)]));
    }
    state.SetItemsProcessed(state.iterations());
}

// The peer: the amount in plain figures with two decimals, as a std::string like the others.
std::string FixedTwoDecimals(double amount) {
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%.2f", amount);
    return std::string(text, static_cast<size_t>(length));
}

void BM_Snprintf2f(benchmark::State& state) {
    RunOverAmounts(state, FixedTwoDecimals);
}

void BM_MoneyToCnText(benchmark::State& state) {
    RunOverAmounts(state, textfuncs::MoneyToCnText);
}

void BM_MoneyToEnText(benchmark::State& state) {
    RunOverAmounts(state, textfuncs::MoneyToEnText);
}

void BM_NumberToEnText(benchmark::State& state) {
    RunOverAmounts(state, textfuncs::NumberToEnText);
}

// The date peer: the same calendar split by std::chrono, written by snprintf.
std::string IsoDate(textfuncs::DateTime date) {
    const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(date)};
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(ymd.year()),
                                     unsigned(ymd.month()), unsigned(ymd.day()));
    return std::string(text, static_cast<size_t>(length));
}

template <typename Convert> void RunOverDates(benchmark::State& state, Convert convert) {
    const std::vector<textfuncs::DateTime>& dates = Dates();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(convert(dates[i++ & (kValueCount - 1)]));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SnprintfDate(benchmark::State& state) {
    RunOverDates(state, IsoDate);
}

void BM_DateToEnText(benchmark::State& state) {
    RunOverDates(state, [](textfuncs::DateTime date) {
        return textfuncs::DateToEnText(date, "mmm.dd,yyyy");
    });
}

BENCHMARK(BM_Snprintf2f);
BENCHMARK(BM_MoneyToCnText);
BENCHMARK(BM_MoneyToEnText);
BENCHMARK(BM_NumberToEnText);
BENCHMARK(BM_SnprintfDate);
BENCHMARK(BM_DateToEnText);

// Prints as usual and keeps the CPU time per iteration of every benchmark for the ratios (CPU
// time, because the machine may be shared and wall time then counts the waits as well).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions the median comes last and replaces the single runs.
            const bool single = run.run_type == Run::RT_Iteration;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((single || median) && !run.error_occurred) {
                times_[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const {
        const std::pair<const char*, const char*> pairs[] = {
            {"BM_MoneyToCnText", "BM_Snprintf2f"},
            {"BM_MoneyToEnText", "BM_Snprintf2f"},
            {"BM_NumberToEnText", "BM_Snprintf2f"},
            {"BM_DateToEnText", "BM_SnprintfDate"},
        };
        std::printf("\nCPU time per value against the peer in this run:\n");
        for (const auto& [ours, peer] : pairs) {
            const auto oursTime = times_.find(ours);
            const auto peerTime = times_.find(peer);
            if (oursTime != times_.end() && peerTime != times_.end() && peerTime->second > 0) {
                std::printf("  %-20s / %-16s = %.2fx\n", ours, peer,
                            oursTime->second / peerTime->second);
            }
        }
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
