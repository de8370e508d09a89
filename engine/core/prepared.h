// Prepared reports: the pages that prepare built, with every object's content resolved. The
// renderer, the preview and the export filters draw from these; "*.frp" files keep them.
#pragma once

#include "engine/core/template.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// One prepared page: the template page's paper and its objects with resolved content
// (text objects hold their final text, check boxes their state, barcodes their value, charts
// their points, cross-tabs their table; lines, pictures and shapes are copies).
// The objects [first, end) of a page that one printed band placed, and the band's kind: what
// a tagged PDF makes table rows, headings and artifacts of.
struct PlacedBand {
    BandKind kind = BandKind::MasterData;
    std::size_t first = 0, end = 0;
    friend bool operator==(const PlacedBand&, const PlacedBand&) = default;
};

struct PreparedPage {
    PageSetup setup;
    std::vector<ReportObject> objects;
    // Banded pages only, in the order printed; objects outside them are the page's own. Not
    // kept in "*.frp" files, nor compared: it describes the objects, it is not drawn.
    std::vector<PlacedBand> bands;
    friend bool operator==(const PreparedPage& a, const PreparedPage& b) {
        return a.setup == b.setup && a.objects == b.objects;
    }
};

struct PreparedReport {
    std::string reportName;
    std::vector<PreparedPage> pages;
    friend bool operator==(const PreparedReport&, const PreparedReport&) = default;
};

inline constexpr const char* kPreparedFormatName = "tavora-prepared-report";
inline constexpr int kPreparedFormatVersion = 1;

// The "*.frp" format: UTF-8 JSON like templates, pictures stored once and referred to by index.
// Reading validates everything and throws Error of kind PreparedFormat (Io for files).
// Texts that are not valid UTF-8 are written with U+FFFD in place of the bad bytes.
std::string writePreparedReport(const PreparedReport& report);
PreparedReport readPreparedReport(std::string_view bytes);
void writePreparedReportFile(const PreparedReport& report, const std::filesystem::path& path);
PreparedReport readPreparedReportFile(const std::filesystem::path& path);

// A template of one page made from a prepared page, for editing that page in the designer:
// texts become literal texts (a "[" in them is written as the part ['['] so that it stays
// literal), check boxes and barcodes get constant expressions.
Template templateFromPreparedPage(const PreparedPage& page, const std::string& reportName);

} // namespace engine
