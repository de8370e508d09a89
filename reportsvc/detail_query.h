// The queries of detail data bands: run on the host's own connection, with the master row's
// fields bound to the statement's :name parameters (values are bound, never pasted into the
// SQL text).
#pragma once

#include "engine/core/report.h"
#include "engine/core/template.h"

namespace platform::db {
class Connection;
}

namespace dorvik {

// Runs each detail query on `connection` (not owned; it must outlive the runner's data sets).
// A name without a value in the master row fails with an engine error naming it.
engine::DetailQueryRunner detailQueryRunner(platform::db::Connection& connection);

// Names the result columns of a detail query on `connection` (not owned) for the designer: the
// query is wrapped so that it returns no row and run with every :name bound to null, so no row
// is read. A query that cannot run fails with an engine error carrying the database's reason.
engine::DetailColumnsLookup detailColumnsLookup(platform::db::Connection& connection);

// Whether any detail data band of the template runs a query. On a server, a query that is being
// walked forward is interrupted by any other statement on its connection, so the master rows
// are then read whole before the report starts.
bool runsDetailQueries(const engine::Template& report);

} // namespace dorvik
