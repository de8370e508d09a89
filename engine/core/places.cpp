#include "engine/core/places.h"

namespace engine {

namespace {

std::string onPage(std::string what, std::size_t pageIndex) {
    return what + " (page " + std::to_string(pageIndex + 1) + ")";
}

// A name is used as it is, without its position; only a nameless object needs the index, so index
// 2 gives "text object 3".
std::string objectName(const ReportObject& object, std::size_t objectIndex) {
    return object.name.empty() ? std::string(objectKindName(object.kind())) + " object " +
                                     std::to_string(objectIndex + 1)
                               : object.name;
}

} // namespace

const char* bandKindLabel(BandKind kind) {
    switch (kind) {
    case BandKind::ReportTitle:
        return "report title";
    case BandKind::PageHeader:
        return "page header";
    case BandKind::ColumnHeader:
        return "column header";
    case BandKind::GroupHeader:
        return "group header";
    case BandKind::MasterData:
        return "master data";
    case BandKind::DetailData:
        return "detail data";
    case BandKind::GroupFooter:
        return "group footer";
    case BandKind::ColumnFooter:
        return "column footer";
    case BandKind::PageFooter:
        return "page footer";
    case BandKind::ReportSummary:
        return "report summary";
    case BandKind::Child:
        return "child";
    }
    // Reached only by a value that is none of the enumerators; the switch has no default, so
    // compilers can report a missing case.
    return "band";
}

std::string bandLabel(const Band& band, std::size_t bandIndex) {
    return !band.name.empty()
               ? band.name
               : std::string(bandKindLabel(band.kind)) + " band " + std::to_string(bandIndex + 1);
}

std::string objectPlace(const ReportObject& object, std::size_t objectIndex,
                        std::size_t pageIndex) {
    return onPage(objectName(object, objectIndex), pageIndex);
}

std::string bandObjectPlace(const ReportObject& object, std::size_t objectIndex, const Band& band,
                            std::size_t bandIndex, std::size_t pageIndex) {
    // Uses objectName and not objectPlace, which would put the page in the middle: the page
    // belongs once, after the band.
    return onPage(objectName(object, objectIndex) + " in " + bandLabel(band, bandIndex), pageIndex);
}

std::string bandPlace(const Band& band, std::size_t bandIndex, std::size_t pageIndex) {
    return onPage(bandLabel(band, bandIndex), pageIndex);
}

std::string noColumnMessage(std::string_view dataSet, std::string_view column,
                            std::string_view alsoSearched) {
    std::string message =
        "data set " + std::string(dataSet) + " has no column \"" + std::string(column) + "\"";
    // With both data sets the message reads: data set DSITEMS has no column "debit", nor has data
    // set DSREPORT.
    if (!alsoSearched.empty())
        message += ", nor has data set " + std::string(alsoSearched);
    return message;
}

std::string unknownNameMessage(std::string_view name, std::string_view searched) {
    std::string message = "unknown variable or column " + std::string(name);
    // Without a reason the message ends after the name, with no colon left hanging.
    if (!searched.empty())
        message += ": " + std::string(searched);
    return message;
}

} // namespace engine
