// Delta updates between two consecutive releases: this project's programs and library built a
// one-line change apart (bench/updater/make-delta-releases), plus a 50 MB data file with 1% of
// its 4 KiB blocks changed. Publishes the second release with publish-release --delta-from,
// then measures against the peers in the same run:
//   - bytes DownloadFile fetches from nginx with the patches against whole files;
//   - each patch's size against `zstd --patch-from` (its default level and -19) and bsdiff;
//   - the apply (kelvane_apply_patch, the updater's ApplyPatch, with the method the list
//     names) against bspatch, in turn, each output checked by cmp: wall and processor time
//     (medians) and peak memory, process for process.
//
//   kelvane_delta_bench RELEASES_DIR   (the OUT_DIR of make-delta-releases)
#include "platform/files/files.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"
#include "updater/download_protocol.h"
#include "updater/kelvane_core.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kDataBytes = 50u << 20;
constexpr size_t kBlock = 4096;
// The built files (make-delta-releases) and their names in the release: the served-name rule
// needs a "." in every name, and programs carry ".exe" as the product's main program does.
const std::pair<const char*, const char*> kBuilt[] = {
    {"kelvane", "kelvane.exe"}, {"dorvik", "dorvik.exe"}, {"libdorvik.so", "libdorvik.so"}};
const char* const kDataFile = "ledger.dat";

// One finished child process: its exit status, wall time, processor time and peak resident
// memory.
struct ProcessRun {
    int status = -1;
    double seconds = 0;
    double cpuSeconds = 0;
    long maxRssKiB = 0;
};

// Runs a program and waits for it: the wall time from its start to its exit, and the processor
// time the kernel accounts to it (wait4, to the microsecond). With `peakMemory`, it runs once
// more under GNU time for its peak memory: a child spawned from this process would count this
// process's peak as its own, as the kernel carries it over the exec. GNU time's own start and
// fork are not in the times (they cost both sides the same tens of milliseconds on a slow
// virtual machine, which would hide the difference on small files).
ProcessRun runProcess(std::vector<std::string> args, bool peakMemory = false) {
    const auto spawn = [](const std::vector<std::string>& words, ProcessRun& run) {
        std::vector<char*> argv;
        for (const std::string& word : words)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const auto start = Clock::now();
        pid_t pid = -1;
        struct rusage usage {};
        if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
            ::wait4(pid, &run.status, 0, &usage);
        run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        posix_spawn_file_actions_destroy(&actions);
    };
    ProcessRun run;
    spawn(args, run);
    if (peakMemory && run.status == 0) {
        const std::string report = fs::temp_directory_path() / "kelvane_delta_bench.time";
        args.insert(args.begin(), {"/usr/bin/time", "-o", report, "-f", "%M"});
        ProcessRun timed;
        spawn(args, timed);
        if (std::FILE* in = std::fopen(report.c_str(), "r")) {
            if (std::fscanf(in, "%ld", &run.maxRssKiB) != 1)
                run.status = -1;
            std::fclose(in);
        }
        if (timed.status != 0)
            run.status = timed.status;
    }
    return run;
}

// The median of one figure of some runs.
double median(const std::vector<ProcessRun>& runs, double ProcessRun::*figure) {
    std::vector<double> values;
    for (const ProcessRun& run : runs)
        values.push_back(run.*figure);
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

long peakKiB(const std::vector<ProcessRun>& runs) {
    long peak = 0;
    for (const ProcessRun& run : runs)
        peak = std::max(peak, run.maxRssKiB);
    return peak;
}

void mustRun(const std::vector<std::string>& args) {
    if (runProcess(args).status != 0) {
        std::string line;
        for (const std::string& arg : args)
            line += arg + " ";
        std::fprintf(stderr, "kelvane_delta_bench: failed: %s\n", line.c_str());
        std::exit(1);
    }
}

int64_t sizeOf(const fs::path& file) {
    return static_cast<int64_t>(fs::file_size(file));
}

// The data file of both releases: pseudo-random 4 KiB blocks, 1% of them new in the second.
void writeDataFiles(const fs::path& first, const fs::path& second) {
    std::mt19937_64 random(7);
    std::string bytes(kDataBytes, '\0');
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const uint64_t word = random();
        std::memcpy(&bytes[i], &word, 8);
    }
    std::ofstream(first, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
    const size_t blocks = kDataBytes / kBlock;
    for (size_t changed = 0; changed < blocks / 100; ++changed) {
        const size_t block = random() % blocks;
        for (size_t i = 0; i < kBlock; i += 8) {
            const uint64_t word = random();
            std::memcpy(&bytes[block * kBlock + i], &word, 8);
        }
    }
    std::ofstream(second, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
}

struct FileFigures {
    std::string name;
    int64_t size = 0;
    int64_t ours = 0; // 0: no patch published
    std::string method = "zstd";
    int64_t zstdDefault = 0;
    int64_t zstd19 = 0;
    int64_t bsdiff = 0;
    std::vector<ProcessRun> apply; // every run, in turn with bspatch's
    std::vector<ProcessRun> bspatch;
};

struct Releases {
    testsupport::TempFolder work;
    fs::path a, b, server, peers;
    std::vector<FileFigures> files;
    double publishSeconds = 0;

    explicit Releases(const fs::path& built) {
        a = work.path() / "release-a";
        b = work.path() / "release-b";
        server = work.path() / "www" / "product" / "tavuzen";
        peers = work.path() / "peers";
        fs::create_directories(peers);
        for (const auto& [from, to] : kBuilt) {
            fs::create_directories(a);
            fs::create_directories(b);
            fs::copy_file(built / "release-a" / from, a / to);
            fs::copy_file(built / "release-b" / from, b / to);
        }
        writeDataFiles(a / kDataFile, b / kDataFile);
        const auto start = Clock::now();
        mustRun({PUBLISH_RELEASE, "--patch-maker", KELVANE_MAKE_PATCH, "--delta-from", a.string(),
                 "2.0", b.string(), server.string()});
        publishSeconds = std::chrono::duration<double>(Clock::now() - start).count();

        const std::string list = readList();
        std::vector<std::string> names = binaries();
        names.push_back(kDataFile);
        for (const std::string& name : names) {
            FileFigures f;
            f.name = name;
            f.size = sizeOf(b / name);
            std::smatch match;
            const std::string section =
                "\\[" + std::regex_replace(name, std::regex("\\."), "\\.") + "\\][^\\[]*";
            if (std::regex_search(list, match, std::regex(section + "patch_size=([0-9]+)")))
                f.ours = std::stoll(match[1]);
            if (std::regex_search(list, match, std::regex(section + "patch_method=([a-z0-9]+)")))
                f.method = match[1];
            const std::string old = (a / name).string(), now = (b / name).string();
            const fs::path peer = peers / name;
            mustRun({"zstd", "-q", "-f", "--patch-from=" + old, now, "-o", peer.string() + ".z3"});
            mustRun({"zstd", "-q", "-f", "-19", "--patch-from=" + old, now, "-o",
                     peer.string() + ".z19"});
            mustRun({"bsdiff", old, now, peer.string() + ".bsdiff"});
            f.zstdDefault = sizeOf(peer.string() + ".z3");
            f.zstd19 = sizeOf(peer.string() + ".z19");
            f.bsdiff = sizeOf(peer.string() + ".bsdiff");
            files.push_back(f);
        }
    }

    static std::vector<std::string> binaries() {
        std::vector<std::string> names;
        for (const auto& built : kBuilt)
            names.push_back(built.second);
        return names;
    }
    std::string readList() const {
        return platform::readWholeFile(server / "updatefilelist.htm").value_or("");
    }
    fs::path ourPatch(const std::string& name) const {
        return server / kelvane::PatchRemotePath("", name);
    }
};

Releases* releases = nullptr;

// Bytes DownloadFile fetches for every file of the release, with the first release installed
// (patches apply) or with nothing installed (whole files).
int64_t fetchedBytes(bool installed, const std::vector<std::string>& names) {
    testsupport::NginxServer nginx(releases->work.path() / "www");
    testsupport::TempFolder app;
    if (installed)
        fs::copy(releases->a, app.path(), fs::copy_options::recursive);
    kelvane::TKelvaneCore core(app.slashed(),
                               kelvane::Settings::For("127.0.0.1", nginx.port(), "v"));
    core.FetchFileList();
    for (const std::string& name : names) {
        if (!core.DownloadFile(name)) {
            std::fprintf(stderr, "kelvane_delta_bench: DownloadFile %s failed\n", name.c_str());
            std::exit(1);
        }
    }
    return core.BytesFetched();
}

// The apply (kelvane_apply_patch, the updater's ApplyPatch with the method the list names)
// and bspatch with the bsdiff program's patch of the same file, in turn, the same output
// checked by cmp; the iteration's time is the apply's.
void BM_ApplyVsBspatch(benchmark::State& state, size_t index) {
    FileFigures& f = releases->files[index];
    const fs::path out = releases->work.path() / "applied";
    const fs::path bspatched = releases->work.path() / "bspatched";
    for (auto _ : state) {
        const bool first = f.apply.empty();
        f.apply.push_back(
            runProcess({KELVANE_APPLY_PATCH, f.method, (releases->a / f.name).string(),
                        releases->ourPatch(f.name).string(), out.string(), std::to_string(f.size)},
                       first));
        f.bspatch.push_back(
            runProcess({"bspatch", (releases->a / f.name).string(), bspatched.string(),
                        (releases->peers / f.name).string() + ".bsdiff"},
                       first));
        if (f.apply.back().status != 0)
            state.SkipWithError("kelvane_apply_patch failed");
        if (f.bspatch.back().status != 0)
            state.SkipWithError("bspatch failed");
        if (runProcess({"cmp", "-s", out.string(), (releases->b / f.name).string()}).status != 0 ||
            runProcess({"cmp", "-s", bspatched.string(), (releases->b / f.name).string()}).status !=
                0)
            state.SkipWithError("an apply gave other bytes than the new release's");
        state.SetIterationTime(f.apply.back().seconds);
    }
    state.counters["bspatch_ms"] = median(f.bspatch, &ProcessRun::seconds) * 1000;
    state.counters["peak_MiB"] = static_cast<double>(peakKiB(f.apply)) / 1024;
}

double mib(int64_t bytes) {
    return static_cast<double>(bytes) / (1 << 20);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 2 || !fs::is_directory(fs::path(argv[1]) / "release-a")) {
        std::fprintf(stderr, "usage: kelvane_delta_bench RELEASES_DIR (made by "
                             "bench/updater/make-delta-releases)\n");
        return 2;
    }
    Releases shared(argv[1]);
    releases = &shared;

    for (size_t i = 0; i < shared.files.size(); ++i) {
        if (shared.files[i].ours == 0)
            continue;
        benchmark::RegisterBenchmark(("ApplyVsBspatch/" + shared.files[i].name).c_str(),
                                     BM_ApplyVsBspatch, i)
            ->Iterations(11)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();

    std::printf("\npublish-release --delta-from: %.1f s\n", shared.publishSeconds);
    std::printf("%-13s %10s %7s %10s %10s %10s %10s %8s %8s\n", "file", "size", "method", "ours",
                "zstd", "zstd -19", "bsdiff", "/zstd-19", "/bsdiff");
    for (const FileFigures& f : shared.files)
        std::printf("%-13s %10lld %7s %10lld %10lld %10lld %10lld %8.3f %8.3f\n", f.name.c_str(),
                    static_cast<long long>(f.size), f.method.c_str(),
                    static_cast<long long>(f.ours), static_cast<long long>(f.zstdDefault),
                    static_cast<long long>(f.zstd19), static_cast<long long>(f.bsdiff),
                    static_cast<double>(f.ours) / static_cast<double>(f.zstd19),
                    static_cast<double>(f.ours) / static_cast<double>(f.bsdiff));
    std::printf("\napply: medians of 11 runs in turn; wall from the start to the exit, processor "
                "time as the kernel accounts it\n");
    std::printf("%-13s %9s %11s %8s %9s %12s %8s %9s %12s %10s\n", "apply", "ours ms", "bspatch ms",
                "speedup", "cpu ms", "bspatch cpu", "speedup", "ours MiB", "bspatch MiB",
                "limit MiB");
    for (const FileFigures& f : shared.files) {
        if (f.ours == 0)
            continue;
        const double limit = 2 * mib(f.size) + 64;
        const double wall = median(f.apply, &ProcessRun::seconds);
        const double bspatchWall = median(f.bspatch, &ProcessRun::seconds);
        const double cpu = median(f.apply, &ProcessRun::cpuSeconds);
        const double bspatchCpu = median(f.bspatch, &ProcessRun::cpuSeconds);
        std::printf("%-13s %9.1f %11.1f %8.1f %9.1f %12.1f %8.1f %9.1f %12.1f %10.1f\n",
                    f.name.c_str(), wall * 1000, bspatchWall * 1000, bspatchWall / wall, cpu * 1000,
                    bspatchCpu * 1000, bspatchCpu / std::max(cpu, 1e-6),
                    static_cast<double>(peakKiB(f.apply)) / 1024,
                    static_cast<double>(peakKiB(f.bspatch)) / 1024, limit);
    }

    const std::vector<std::string> binaries = Releases::binaries();
    const int64_t binariesDelta = fetchedBytes(true, binaries);
    const int64_t binariesWhole = fetchedBytes(false, binaries);
    const int64_t dataDelta = fetchedBytes(true, {kDataFile});
    const int64_t dataWhole = fetchedBytes(false, {kDataFile});
    std::printf("\nfetched by DownloadFile   with patches   whole files   saved\n");
    std::printf(
        "binaries            %16lld %13lld %6.1f%%\n", static_cast<long long>(binariesDelta),
        static_cast<long long>(binariesWhole),
        100.0 * (1.0 - static_cast<double>(binariesDelta) / static_cast<double>(binariesWhole)));
    std::printf("data file           %16lld %13lld %6.1f%%\n", static_cast<long long>(dataDelta),
                static_cast<long long>(dataWhole),
                100.0 * (1.0 - static_cast<double>(dataDelta) / static_cast<double>(dataWhole)));
    benchmark::Shutdown();
    return 0;
}
