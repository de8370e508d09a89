// The text converters against plain snprintf formatting of the same values, and against the
// JavaScript packages people use for the same job, run by Node over the same values.
//
// Every benchmark converts one value per iteration, walking a fixed table of values. After the
// run the program prints, per converter, its time per value divided by that of its snprintf
// peer, then the calls per second of MoneyToCnText and NumberToEnText next to those of nzh's
// toMoney and number-to-words' toWords (node_peers.sh, which installs them when missing).
#include "textfuncs/textfuncs.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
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

    // CPU time per call in nanoseconds, or 0 when the benchmark did not run.
    double nanoseconds(const std::string& name) const {
        const auto found = times_.find(name);
        return found == times_.end() ? 0 : found->second;
    }

private:
    std::map<std::string, double> times_;
};

// Calls per CPU second of each Node peer over `amounts`, by name; empty when they cannot run.
std::map<std::string, double> MeasureNodePeers(const std::vector<double>& amounts) {
    char path[] = "/tmp/textfuncs-bench-amounts-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return {};
    }
    std::string lines;
    for (const double amount : amounts) {
        char line[40];
        lines.append(line,
                     static_cast<size_t>(std::snprintf(line, sizeof line, "%.17g\n", amount)));
    }
    const bool written =
        write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    close(fd);
    std::map<std::string, double> rates;
    if (written) {
        const std::string command = std::string("'") + NODE_PEERS_SCRIPT + "' " + path;
        std::unique_ptr<FILE, int (*)(FILE*)> output(popen(command.c_str(), "r"), pclose);
        char name[64];
        double rate = 0;
        while (output && std::fscanf(output.get(), "%63s %lf", name, &rate) == 2) {
            rates[name] = rate;
        }
    }
    unlink(path);
    return rates;
}

void PrintNodePeers(const RatioReporter& reporter) {
    const struct {
        const char* ours;
        const char* peer;
        double goal;
    } pairs[] = {
        {"BM_MoneyToCnText", "nzh.toMoney", 50},
        {"BM_NumberToEnText", "number-to-words.toWords", 10},
    };
    if (reporter.nanoseconds(pairs[0].ours) == 0 && reporter.nanoseconds(pairs[1].ours) == 0) {
        return;
    }
    std::printf("\nCalls per CPU second against the Node peers over the same amounts:\n");
    const std::map<std::string, double> rates = MeasureNodePeers(Amounts());
    for (const auto& pair : pairs) {
        const double nanoseconds = reporter.nanoseconds(pair.ours);
        const auto peer = rates.find(pair.peer);
        if (nanoseconds == 0) {
            continue;
        }
        if (peer == rates.end() || peer->second <= 0) {
            std::printf("  %-18s %7.2f M/s   %s did not run\n", pair.ours + 3, 1e3 / nanoseconds,
                        pair.peer);
            continue;
        }
        const double ours = 1e9 / nanoseconds;
        std::printf("  %-18s %7.2f M/s   %-24s %7.3f M/s   ratio %5.1fx (goal %.0fx)\n",
                    pair.ours + 3, ours / 1e6, pair.peer, peer->second / 1e6, ours / peer->second,
                    pair.goal);
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    PrintNodePeers(reporter);
    benchmark::Shutdown();
    return 0;
}
