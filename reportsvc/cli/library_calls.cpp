#include "reportsvc/cli/library_calls.h"

#include "platform/files/files.h"
#include "reportsvc/dorvik.h"

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace dorvik::cli {

namespace {

namespace fs = std::filesystem;

// The library is opened only by the commands that call it: render and eval start without it
// and without the window libraries it loads. It is found as the loader finds a linked library
// (this program's run path, then the system's folders), under its SONAME.
constexpr const char* kLibraryName = "libdorvik.so.1";

void* libraryHandle() {
    static void* const handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        throw std::runtime_error(std::string("cannot load ") + kLibraryName + ": " +
                                 (reason ? reason : "unknown reason"));
    }
    return handle;
}

// The export `name` of the library, typed as its declaration in dorvik.h.
template <typename Function> Function* libraryExport(const char* name) {
    void* symbol = ::dlsym(libraryHandle(), name);
    if (!symbol)
        throw std::runtime_error(std::string(kLibraryName) + " has no export " + name);
    return reinterpret_cast<Function*>(symbol);
}

#define DORVIK_EXPORT(name) libraryExport<decltype(name)>(#name)

// Points DORVIK_DIALOGS_LOG at a file for one call and reads what the call appended. A log the
// user set up already is used (and kept) as it is.
class CapturedMessages {
public:
    CapturedMessages() {
        if (const char* existing = std::getenv(kDialogsLogVariable); existing && *existing) {
            path_ = existing;
            std::error_code error;
            std::uintmax_t size = fs::file_size(path_, error);
            offset_ = error ? 0 : size;
            return;
        }
        std::string pattern = (fs::temp_directory_path() / "dorvik-messages-XXXXXX").string();
        int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            throw std::runtime_error("cannot create a temporary file for the messages");
        ::close(fd);
        path_ = pattern;
        ownFile_ = true;
        ::setenv(kDialogsLogVariable, path_.c_str(), 1);
    }
    ~CapturedMessages() {
        if (ownFile_) {
            ::unsetenv(kDialogsLogVariable);
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    CapturedMessages(const CapturedMessages&) = delete;
    CapturedMessages& operator=(const CapturedMessages&) = delete;

    std::vector<DialogsLogRecord> take() const {
        const std::string log = platform::readWholeFile(path_).value_or(std::string());
        return parseDialogsLog(log.substr(std::min<std::uintmax_t>(offset_, log.size())));
    }

private:
    std::string path_;
    std::uintmax_t offset_ = 0;
    bool ownFile_ = false;
};

// A fresh folder beside `target`, removed with its content when the object goes.
class StagingFolder {
public:
    explicit StagingFolder(const fs::path& target) {
        fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        std::string pattern = (parent / ".dorvik-export-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder beside " + target.string());
        path_ = pattern;
    }
    ~StagingFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

} // namespace

CallOutcome importTemplate(const DatabaseArguments& database, const std::string& templatePath) {
    CapturedMessages captured;
    CallOutcome outcome;
    outcome.result = DORVIK_EXPORT(ImportReport)(
        nullptr, nullptr, database.password.c_str(), database.databasePath.c_str(),
        database.module.c_str(), database.reportName.c_str(), templatePath.c_str());
    outcome.messages = captured.take();
    return outcome;
}

CallOutcome exportTemplate(const DatabaseArguments& database, const std::string& templatePath,
                           bool& written) {
    written = false;
    StagingFolder staging{fs::path(templatePath)};
    const fs::path staged = staging.path() / "template";
    CapturedMessages captured;
    CallOutcome outcome;
    outcome.result = DORVIK_EXPORT(ExportReport)(
        nullptr, nullptr, database.password.c_str(), database.databasePath.c_str(),
        database.module.c_str(), database.reportName.c_str(), staged.c_str());
    outcome.messages = captured.take();
    if (outcome.failed() || !fs::exists(staged))
        return outcome;
    fs::rename(staged, templatePath);
    written = true;
    return outcome;
}

int designReport(const DatabaseArguments& database, const std::string& sql) {
    return DORVIK_EXPORT(DesignReport)(0, nullptr, nullptr, database.password.c_str(),
                                       database.databasePath.c_str(), database.module.c_str(),
                                       database.reportName.c_str(), sql.c_str());
}

int previewReport(const DatabaseArguments& database, const std::string& sql) {
    return DORVIK_EXPORT(PrintViewReport)(0, nullptr, nullptr, database.password.c_str(),
                                          database.databasePath.c_str(), database.module.c_str(),
                                          database.reportName.c_str(), sql.c_str());
}

} // namespace dorvik::cli
