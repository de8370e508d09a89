// The update catalogue: the version document and the file list.
#include "platform/files/files.h"
#include "platform/text/ascii.h"
#include "updater/apply.h"
#include "updater/kelvane_core.h"
#include "updater/listed_names.h"

namespace kelvane {
namespace {

// The section names are handed over in one buffer of this size: every name followed by a
// zero byte, and a final zero byte.
constexpr size_t kSectionNamesBuffer = 16384;

} // namespace

void TKelvaneCore::FetchEdition(std::string& out) {
    out.clear();
    showStatus("正在连接服务器...");
    showProgress(10);
    std::string body = HTTPFiles.get(settings_.EditionUrl);
    showProgress(30);
    out = std::move(body);
}

std::vector<std::string> TKelvaneCore::checkedNames(const std::vector<std::string>& names) const {
    size_t needed = 1;
    for (const std::string& name : names)
        needed += name.size() + 1;
    if (needed > kSectionNamesBuffer)
        throw CatalogueError("file list names need " + std::to_string(needed) +
                             " bytes, more than " + std::to_string(kSectionNamesBuffer));
    for (const std::string& name : names) {
        if (std::string problem = ProblemWithListedName(name); !problem.empty())
            throw CatalogueError("refused file list entry \"" + name + "\": " + problem);
        if (!StaysInsideFolder(FUpdateDir, name) || !StaysInsideFolder(FAppDir, name))
            throw CatalogueError("refused file list entry \"" + name +
                                 "\": outside the application folder");
    }
    return names;
}

void TKelvaneCore::FetchFileList() {
    try {
        if (!platform::folderExists(platform::resolveCaseInsensitive(FUpdateDir, "")))
            platform::createFolder(FUpdateDir);
        showProgress(40);
        std::string body = HTTPFiles.get(settings_.FileListUrl);
        showProgress(50);

        const std::string saved = body + "\r\n";
        const std::filesystem::path savedPath = LocalPathOf(kSavedFileListName);
        if (!platform::writeFileAtomically(savedPath, saved))
            throw CatalogueError("cannot write " + savedPath.string());

        FIni = std::make_unique<platform::IniFile>(savedPath);
        const platform::IniDocument list(saved);
        std::vector<std::string> names = checkedNames(list.sectionNames());
        std::map<std::string, std::string> checksums;
        for (const std::string& name : names) {
            std::string sha256 = list.readString(name, "sha256", "");
            if (!sha256.empty())
                checksums[platform::lowerAscii(name)] = platform::lowerAscii(sha256);
        }
        FFileList = std::move(names);
        checksums_ = std::move(checksums);
        showProgress(60);
    } catch (...) {
        FIni.reset();
        throw;
    }
}

} // namespace kelvane
