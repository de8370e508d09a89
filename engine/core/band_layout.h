// Internal: prepares a banded page. Its bands flow down the printable area (inside the margins)
// over as many pages as the data needs: report title once, page header and column header on
// each page, data bands per row, group headers and footers where their condition changes,
// column footer under the last data of each page, page footer at the bottom, report summary
// after the last data; child bands follow the band before them. The page's own objects are
// printed at their place on each of those pages.
#pragma once

#include "engine/core/object_plan.h"
#include "engine/core/prepared.h"
#include "engine/core/report.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace engine {

class BandLayout;

// The most objects a page of bands holds: a band that would take a page beyond it starts the
// next page, even where it would fit on the paper. Bands of no or almost no height (a master
// band of height 0 prints every row at one place) would otherwise pile rows without end onto
// one page, and a streamed render keeps one page in memory.
inline constexpr std::size_t kMaxObjectsPerBandedPage = 10000;

class BandedPage {
public:
    // Compiles every expression of the page's bands and objects; throws an Error naming the
    // band and object of a fault (syntax, an aggregate where no rows come before it).
    BandedPage(const Page& page, std::size_t pageIndex);
    ~BandedPage();
    BandedPage(BandedPage&&) noexcept;

    // Lays the page out over the data with `context` (its PAGE# counts on from where it is)
    // and hands each finished page to `emit`; returns false as soon as `emit` does.
    bool run(Report::Context& context, const std::function<bool(PreparedPage&)>& emit);

private:
    friend class BandLayout;
    struct Plan;
    std::unique_ptr<Plan> plan_;
};

} // namespace engine
