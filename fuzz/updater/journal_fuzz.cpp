// Arbitrary bytes as an install journal: reading never fails, and a journal it accepts is
// written back to a text that it reads as the same journal.
#include "updater/install_journal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto journal = kelvane::InstallJournal::Parse(text);
    if (!journal)
        return 0;
    const std::string written = journal->Text();
    const auto again = kelvane::InstallJournal::Parse(written);
    if (!again || again->Text() != written)
        std::abort();
    return 0;
}
