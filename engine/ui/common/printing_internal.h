// Printing prepared pages through Qt's QPrinter: a printer or a PDF file.
#pragma once

#include "engine/core/prepared.h"

class QPrinter;

namespace engine::ui {

// Sets the printer up for the report before the print dialog: paper and orientation of the
// first page, full-page coordinates, the report name as document name.
void setUpPrinter(QPrinter& printer, const PreparedReport& report);

// Prints the pages the printer's range selects (all, from-to, or `currentPage`, counted from
// 0), each on paper of its own size, as many copies as asked. Throws engine::Error of kind Io
// when the printer cannot be started.
void printPages(const PreparedReport& report, QPrinter& printer, int currentPage);

} // namespace engine::ui
