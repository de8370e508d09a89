// File choosers of the engine's windows on top of the project's dialogs: lists of file types
// in, a path and the chosen type out.
#pragma once

#include "engine/ui/common/owner.h"

#include <optional>
#include <string>
#include <vector>

namespace engine::ui {

// A file type of a chooser, e.g. {"Report files", "*.frf"}; several masks are separated by
// ";" ("*.xls;*.xml").
struct FileType {
    std::string description;
    std::string mask;
};

struct ChosenFile {
    std::string path;
    std::size_t typeIndex = 0; // into the list of types given, from 0
};

// "Report files (*.frf)|*.frf|": the filter text of the dialogs interface.
std::string filterText(const std::vector<FileType>& types);
// The extension of a type's first mask with its dot (".frf"), or "" for "*" and "*.*".
std::string firstExtension(const FileType& type);

// What a chosen file is saved as. A name whose extension one of the types lists is saved as that
// type (the selected one when it lists the extension as well), whatever type was selected; any
// other name gets the selected type's extension appended. Extensions ignore ASCII case.
struct SaveTarget {
    std::string path;
    std::size_t typeIndex = 0;
};
SaveTarget resolveSaveTarget(const ChosenFile& chosen, const std::vector<FileType>& types);

// nullopt when the user cancelled (or no window can be shown).
std::optional<ChosenFile> chooseSaveFile(const Owner& owner, const std::string& title,
                                         const std::vector<FileType>& types, bool confirmOverwrite);
std::optional<ChosenFile> chooseOpenFile(const Owner& owner, const std::string& title,
                                         const std::vector<FileType>& types);

} // namespace engine::ui
