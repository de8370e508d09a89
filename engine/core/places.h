// Where a mistake lies in a template and what it is, as the engine's errors word it. The
// designer's checks build their messages here too, so that one mistake reads the same in the
// designer and on the command line.
#pragma once

#include "engine/core/template.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

// "group header", "master data", ...: how messages name a kind of band.
const char* bandKindLabel(BandKind kind);

// The band's name, or "group header band 3" (its kind and position, from 0) without one.
std::string bandLabel(const Band& band, std::size_t bandIndex);

// "Memo2 (page 2)", or "text object 3 (page 2)" for an object without a name (indexes from 0).
std::string objectPlace(const ReportObject& object, std::size_t objectIndex, std::size_t pageIndex);

// "Memo4 in GroupFooter1 (page 1)": an object of a band.
std::string bandObjectPlace(const ReportObject& object, std::size_t objectIndex, const Band& band,
                            std::size_t bandIndex, std::size_t pageIndex);

// "GroupHeader1 (page 1)": a band's own expressions (visible when, group condition).
std::string bandPlace(const Band& band, std::size_t bandIndex, std::size_t pageIndex);

// data set DSREPORT has no column "debit"; with `alsoSearched` (the master of a detail band's
// rows, searched next): ..., nor has data set DSREPORT.
std::string noColumnMessage(std::string_view dataSet, std::string_view column,
                            std::string_view alsoSearched = {});

// unknown variable or column debit: data set DSREPORT has no column "debit" (a bare name;
// `searched` says what was searched, empty without a main data set).
std::string unknownNameMessage(std::string_view name, std::string_view searched);

} // namespace engine
