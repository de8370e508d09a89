// Export filters by format name, for command-line hosts ("dorvik render ... pdf").
#pragma once

#include "engine/core/export_filter.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// A new filter with the report host's settings for one of exportFormatNames(), or nullptr for
// any other name. "frp" is not here: the prepared-report writer (prepared.h) handles it.
std::unique_ptr<ExportFilter> createExportFilter(std::string_view format);

// True for the formats whose filters draw the pages with QPainter (PDF, the pictures, the
// positioned HTML): they need a QGuiApplication. The others write texts only.
bool exportFormatDraws(std::string_view format);

// "pdf", "txt", "csv", "htm", "html", "rtf", "xml", "xlsx", "xlsx-layout", "prn", "bmp", "jpg",
// "tif".
std::vector<std::string> exportFormatNames();

} // namespace engine
