// A desk's host process for the concurrency tests: loads libdorvik.so with dlopen, as an
// application would, and stores and reads templates through ImportReport and ExportReport.
//
//   store_worker LIBRARY DATABASE barrier MODULE PREFIX ROUNDS TEMPLATE
//       Before each round waits for one byte on standard input (the test releases every worker
//       at once), then imports TEMPLATE as report PREFIX<round>; prints "<round> <result>".
//   store_worker LIBRARY DATABASE loop SECONDS WORKER FOLDER
//       Until SECONDS have passed, imports a new self-checking template into, or exports and
//       checks, one of the shared reports or the worker's own; prints its counts and a line
//       for every export that is not a whole template one worker wrote.
//
// The database password comes from STORE_WORKER_PASSWORD; messages go to DORVIK_DIALOGS_LOG.
#include "tests/reportsvc/checked_template.h"
#include "tests/support/temp_folder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using FileCall = int32_t (*)(const char*, const char*, const char*, const char*, const char*,
                             const char*, const char*);

constexpr const char* kModule = "acct";

struct Library {
    FileCall importReport = nullptr;
    FileCall exportReport = nullptr;
};

Library load(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        std::exit(2);
    }
    return {reinterpret_cast<FileCall>(dlsym(handle, "ImportReport")),
            reinterpret_cast<FileCall>(dlsym(handle, "ExportReport"))};
}

int runBarrier(const Library& library, const char* database, const char* password,
               const std::string& module, const std::string& prefix, int rounds,
               const char* templatePath) {
    for (int round = 0; round < rounds; ++round) {
        char go = 0;
        if (::read(STDIN_FILENO, &go, 1) != 1)
            return 3;
        const std::string name = prefix + std::to_string(round);
        const int result = library.importReport(nullptr, nullptr, password, database,
                                                module.c_str(), name.c_str(), templatePath);
        std::printf("%d %d\n", round, result);
        std::fflush(stdout);
    }
    return 0;
}

int runLoop(const Library& library, const char* database, const char* password, int seconds,
            const std::string& worker, const std::filesystem::path& folder) {
    const std::string reports[] = {"shared-0", "shared-1", "shared-2", "own-" + worker};
    const std::filesystem::path in = folder / ("in-" + worker + ".frf");
    const std::filesystem::path out = folder / ("out-" + worker + ".frf");
    std::mt19937 random(static_cast<unsigned>(std::stoul(worker)) * 7919u + 1u);
    int imports = 0, exports = 0, missing = 0, torn = 0, failed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (int round = 0; std::chrono::steady_clock::now() < deadline; ++round) {
        const std::string& name = reports[random() % 4];
        if (random() % 2 == 0) {
            std::ofstream(in, std::ios::binary | std::ios::trunc)
                << reportsvc_test::checkedTemplate(worker, round, random());
            failed += library.importReport(nullptr, nullptr, password, database, kModule,
                                           name.c_str(), in.c_str()) != 0;
            ++imports;
            continue;
        }
        std::error_code error;
        std::filesystem::remove(out, error);
        failed += library.exportReport(nullptr, nullptr, password, database, kModule, name.c_str(),
                                       out.c_str()) != 0;
        ++exports;
        if (!std::filesystem::exists(out)) {
            ++missing; // nothing stored under that name yet
        } else if (!reportsvc_test::isIntactTemplate(testsupport::readFile(out))) {
            ++torn;
            std::printf("torn %s\n", name.c_str());
        }
    }
    std::printf("imports %d exports %d missing %d torn %d failed %d\n", imports, exports, missing,
                torn, failed);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: store_worker LIBRARY DATABASE barrier|loop ...\n");
        return 2;
    }
    const Library library = load(argv[1]);
    const char* password = std::getenv("STORE_WORKER_PASSWORD");
    const std::string mode = argv[3];
    if (mode == "barrier" && argc == 8)
        return runBarrier(library, argv[2], password, argv[4], argv[5], std::atoi(argv[6]),
                          argv[7]);
    if (mode == "loop" && argc == 7)
        return runLoop(library, argv[2], password, std::atoi(argv[4]), argv[5], argv[6]);
    std::fprintf(stderr, "store_worker: bad arguments\n");
    return 2;
}
