// Template reader: any input either fails with engine::Error or reads into a template that
// writes and reads back equal, with the same bytes the second time.
#include "engine/core/error.h"
#include "engine/core/template_format.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace {
struct AllKinds {
    std::vector<std::unique_ptr<engine::ObjectKindRegistration>> registrations;
    AllKinds() {
        for (int i = 0; i < engine::kObjectKindCount; ++i)
            registrations.push_back(std::make_unique<engine::ObjectKindRegistration>(
                static_cast<engine::ObjectKind>(i)));
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static AllKinds kinds;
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
