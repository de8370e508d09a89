// DownloadFile against the curl command line, both fetching one large file from nginx.
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"
#include "updater/kelvane_core.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <spawn.h>
#include <sys/wait.h>

// Times two ways of fetching the same 256 MiB file from a local nginx. main builds one Release,
// which writes the file and starts the server, and must set the global pointer to it before the
// benchmarks run, as they take only a State. Both report their bytes processed; RatioReporter
// picks up the resulting rates, and main divides one by the other.
extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr size_t kFileSize = 256u << 20;

// Members are destroyed in reverse order, so the server goes before the folder it serves; keep
// nginx declared last.
struct Release {
    testsupport::TempFolder www;
    testsupport::TempFolder app;
    std::unique_ptr<testsupport::NginxServer> nginx;

    Release() {
        const fs::path file = www.path() / "product" / "tavuzen" / "big.exe";
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        std::mt19937_64 random(42);
        std::vector<uint64_t> block(1 << 17); // 1 MiB
        // The size must stay a whole number of 1 MiB blocks: 256 rounds give exactly kFileSize,
        // which both benchmarks check for.
        for (size_t written = 0; written < kFileSize; written += block.size() * 8) {
            for (auto& word : block)
                word = random();
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size() * 8));
        }
        // Flushes the last buffered bytes, so that the file is whole before nginx starts.
        out.close();
        fs::create_directories(app.path() / "Update");
        nginx = std::make_unique<testsupport::NginxServer>(www.path());
    }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(nginx->port()) + "/product/tavuzen/big.exe";
    }
};

Release* release = nullptr;

void BM_DownloadFile(benchmark::State& state) {
    kelvane::TKelvaneCore core(release->app.slashed(),
                               kelvane::Settings::For("127.0.0.1", release->nginx->port(), "v"));
    const fs::path local = release->app.path() / "Update" / "big.exe";
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration starts without the previous copy, and its removal is not timed.
        fs::remove(local);
        state.ResumeTiming();
        if (!core.DownloadFile("big.exe") || fs::file_size(local) != kFileSize)
            state.SkipWithError("DownloadFile failed");
    }
    fs::remove(local);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_CurlCommandLine(benchmark::State& state) {
    const std::string out = (release->app.path() / "curl.out").string();
    const std::string url = release->url();
    const char* argv[] = {"curl", "-s", "-f", "-o", out.c_str(), url.c_str(), nullptr};
    for (auto _ : state) {
        pid_t pid = -1;
        int status = -1;
        // A failed spawn short-circuits the rest, so waitpid never gets a pid of -1. The time
        // includes starting the curl process.
        if (::posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char* const*>(argv),
                           environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || status != 0 || fs::file_size(out) != kFileSize)
            state.SkipWithError("curl failed");
    }
    fs::remove(out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// Wall time, because processor time would leave out the waiting and the work of the curl child.
BENCHMARK(BM_DownloadFile)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlCommandLine)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each benchmark's throughput to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            // A failed run leaves no entry, so its rate reads as 0 in main.
            if (it != run.counters.end() && !run.error_occurred)
                throughput[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> throughput;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Release shared;
    release = &shared;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The key must match the registration: Iterations(3) and UseRealTime add the two suffixes. A
    // name not found gives 0, and no ratio is printed.
    const double ours = reporter.throughput["BM_DownloadFile/iterations:3/real_time"];
    const double curl = reporter.throughput["BM_CurlCommandLine/iterations:3/real_time"];
    if (ours > 0 && curl > 0)
        std::printf("DownloadFile %.0f MiB/s, curl %.0f MiB/s, ratio DownloadFile/curl %.2f\n",
                    ours / (1 << 20), curl / (1 << 20), ours / curl);
    benchmark::Shutdown();
    return 0;
}
