#include "engine/export/formats/export_factory.h"

#include "engine/export/formats/export_filters.h"

namespace engine {

namespace {

struct FormatEntry {
    const char* name;
    std::unique_ptr<ExportFilter> (*create)();
    bool draws = false; // drawn with QPainter: needs a QGuiApplication
};

template <typename Filter> std::unique_ptr<ExportFilter> make() {
    return std::make_unique<Filter>();
}

// The layout workbook keeps the texts' sizes and bold, italic and underline, which carry a
// layout's headings and totals; names, colours, fills and alignment stay the sheet's own.
std::unique_ptr<ExportFilter> makeLayoutWorkbook() {
    auto workbook = std::make_unique<ExcelWorkbookExport>();
    workbook->CellsFontSize = true;
    workbook->CellsFontStyle = true;
    return workbook;
}

// "html" is the positioned HTML with navigator: of the two "*.html" writers it keeps the layout.
// "xlsx" is the data workbook of a banded report; "xlsx-layout" lays its pages out as they print.
constexpr FormatEntry kFormats[] = {
    {"pdf", make<PdfExport>, true},
    {"txt", make<TextExport>},
    {"csv", make<CsvExport>},
    {"htm", make<HtmExport>},
    {"html", make<Html2Export>, true},
    {"rtf", make<RtfExport>},
    {"xml", make<XmlExcelExport>},
    {"xlsx", make<DataWorkbookExport>},
    {"xlsx-layout", makeLayoutWorkbook},
    {"prn", make<TextAdvExport>},
    {"bmp", make<BmpExport>, true},
    {"jpg", make<JpegExport>, true},
    {"tif", make<TiffExport>, true},
};

const FormatEntry* findFormat(std::string_view format) {
    for (const FormatEntry& entry : kFormats) {
        if (format == entry.name)
            return &entry;
    }
    return nullptr;
}

} // namespace

std::unique_ptr<ExportFilter> createExportFilter(std::string_view format) {
    const FormatEntry* entry = findFormat(format);
    return entry ? entry->create() : nullptr;
}

bool exportFormatDraws(std::string_view format) {
    const FormatEntry* entry = findFormat(format);
    return entry && entry->draws;
}

std::vector<std::string> exportFormatNames() {
    std::vector<std::string> names;
    for (const FormatEntry& entry : kFormats)
        names.emplace_back(entry.name);
    return names;
}

} // namespace engine
