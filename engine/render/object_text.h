// The plain texts that objects show, and the text search over a prepared page that the
// preview's find command uses. Needs no QGuiApplication.
#pragma once

#include "engine/core/prepared.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// The texts an object shows, in reading order: a text or rounded rectangle its text, rich text
// its plain text, a cross-tab every non-empty cell, a barcode its value when the value is
// shown, a chart its title and categories. Lines, pictures, shapes and check boxes show none.
std::vector<std::string> objectTexts(const ReportObject& object);

// The plain text of rich-text HTML: tags dropped, entities decoded, paragraph, line-break,
// table-row and list-item ends as "\n", cells separated by a tab; head, style and script
// contents skipped. Tolerates any input.
std::string richTextToPlainText(std::string_view html);

struct TextHit {
    std::size_t objectIndex = 0; // index into PreparedPage::objects
    Rect rect;                   // the object's box, mm
};

// The objects of the page whose texts contain `needle`, in page order. Case-insensitive
// matching folds full Unicode case. An empty needle finds nothing.
std::vector<TextHit> findTextHits(const PreparedPage& page, std::string_view needle,
                                  bool caseSensitive = false);

} // namespace engine
