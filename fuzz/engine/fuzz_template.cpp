// Template reader: any input either fails with engine::Error or reads into a template that
// writes and reads back equal, with the same bytes the second time.
#include "engine/core/error.h"
#include "engine/core/object_kinds.h"
#include "engine/core/template_format.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static engine::AllObjectKindsRegistration kinds;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    engine::Template report;
    try {
        report = engine::readTemplate(bytes);
    } catch (const engine::Error&) {
        return 0;
    }
    std::string written = engine::writeTemplate(report);
    engine::Template again = engine::readTemplate(written);
    if (!(again == report) || engine::writeTemplate(again) != written)
        std::abort();
    return 0;
}
