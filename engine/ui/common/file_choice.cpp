/*
 * Turns a list of file types into the single filter string the platform dialogs take, and their
 * answer back into a path with a type index counted from 0. The open and save choosers build the
 * same kind of request and share one conversion of the result. Settling the final name and type of
 * a save is a separate step on the ChosenFile that shows no window.
 */
#include "engine/ui/common/file_choice.h"

#include "platform/text/ascii.h"

#include <QFileInfo>
#include <algorithm>

namespace engine::ui {

namespace {

// The dialog counts filters from 1, the result from 0: with three types, filter 2 gives typeIndex
// 1 and an out-of-range 7 gives 2. The inner max keeps the clamp's bounds in order when there are
// no types; typeIndex is then 0.
std::optional<ChosenFile> toChosen(const platform::dialogs::FileChoice& choice,
                                   std::size_t typeCount) {
    if (!choice.confirmed || choice.fileName.empty())
        return std::nullopt;
    const int index =
        std::clamp(choice.filterIndex, 1, static_cast<int>(std::max<std::size_t>(1, typeCount)));
    return ChosenFile{choice.fileName, static_cast<std::size_t>(index - 1)};
}

} // namespace

std::string filterText(const std::vector<FileType>& types) {
    std::string text;
    for (const FileType& type : types) {
        // Semicolons become spaces only in the visible part, so "*.xls;*.xml" is shown as "(*.xls
        // *.xml)" while the mask after the bar keeps them.
        std::string shown = type.mask;
        std::replace(shown.begin(), shown.end(), ';', ' ');
        text += type.description + " (" + shown + ")|" + type.mask + "|";
    }
    return text;
}

std::string firstExtension(const FileType& type) {
    const std::string mask = type.mask.substr(0, type.mask.find(';'));
    if (mask.size() < 3 || mask.compare(0, 2, "*.") != 0 || mask == "*.*")
        return {};
    return mask.substr(1);
}

namespace {

// Whether one of the type's masks ("*.xls;*.xml") is "*.<extension>".
bool listsExtension(const FileType& type, const std::string& extension) {
    // The extension comes without its dot. The last mask ends at the string's size, so start then
    // lies one past it and the loop stops. "*.*" does not match ordinary extensions.
    std::size_t start = 0;
    while (start <= type.mask.size()) {
        const std::size_t end = std::min(type.mask.find(';', start), type.mask.size());
        const std::string mask = type.mask.substr(start, end - start);
        if (mask.size() > 2 && mask.compare(0, 2, "*.") == 0 &&
            platform::equalsIgnoringCase(mask.substr(2), extension))
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

SaveTarget resolveSaveTarget(const ChosenFile& chosen, const std::vector<FileType>& types) {
    SaveTarget target{chosen.path, chosen.typeIndex};
    if (types.empty())
        return target;
    // The early return for an empty list matters here, as size() - 1 would wrap around.
    target.typeIndex = std::min(chosen.typeIndex, types.size() - 1);
    const std::string extension =
        QFileInfo(QString::fromStdString(chosen.path)).suffix().toStdString();
    if (!extension.empty()) {
        if (listsExtension(types[target.typeIndex], extension))
            return target;
        for (std::size_t i = 0; i < types.size(); ++i) {
            if (listsExtension(types[i], extension)) {
                target.typeIndex = i;
                return target;
            }
        }
    }
    // An unlisted suffix stays part of the name: "report.v2" saved as "*.frf" becomes
    // "report.v2.frf". A "*.*" type adds nothing.
    target.path += firstExtension(types[target.typeIndex]);
    return target;
}

std::optional<ChosenFile> chooseSaveFile(const Owner& owner, const std::string& title,
                                         const std::vector<FileType>& types,
                                         bool confirmOverwrite) {
    platform::dialogs::FileRequest request;
    request.title = title;
    request.filter = filterText(types);
    request.filterIndex = 1;
    request.confirmOverwrite = confirmOverwrite;
    request.owner = owner;
    return toChosen(platform::dialogs::saveFileDialog(request), types.size());
}

std::optional<ChosenFile> chooseOpenFile(const Owner& owner, const std::string& title,
                                         const std::vector<FileType>& types) {
    platform::dialogs::FileRequest request;
    request.title = title;
    request.filter = filterText(types);
    request.filterIndex = 1;
    request.owner = owner;
    return toChosen(platform::dialogs::openFileDialog(request), types.size());
}

} // namespace engine::ui
