// Prepared-report reader: any input either fails with engine::Error or reads into a prepared
// report that writes and reads back equal.
#include "engine/core/error.h"
#include "engine/core/prepared.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    engine::PreparedReport report;
    try {
        report = engine::readPreparedReport(bytes);
    } catch (const engine::Error&) {
        return 0;
    }
    std::string written = engine::writePreparedReport(report);
    engine::PreparedReport again = engine::readPreparedReport(written);
    if (!(again == report) || engine::writePreparedReport(again) != written)
        std::abort();
    return 0;
}
