// The sections of a FORMATFLOAT format ("#,##0.00;(#,##0.00);-"): shared by the formatter and by
// writers that translate the format for another program (the data workbook).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace engine {

// `format` split at each ';' outside quotes ('...' or "..."), quotes kept; at least one section.
std::vector<std::string> splitFormatSections(std::string_view format);

} // namespace engine
