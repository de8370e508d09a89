// Arbitrary bytes as an INI text: reading never fails, and setting one key changes only it.
#include "platform/ini/ini_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    platform::IniDocument ini(text);
    std::vector<std::string> before = ini.sectionNames();
    for (const std::string& section : before)
        (void)ini.readString(section, "CurrentVer", "");

    const bool hadSection = ini.hasSection("TAVU");
    ini.writeString("TAVU", "CurrentVer", "9.8.7");
    if (ini.readString("TAVU", "CurrentVer", "") != "9.8.7")
        std::abort();
    std::vector<std::string> after = ini.sectionNames();
    if (!hadSection)
        before.push_back("TAVU");
    if (after != before)
        std::abort();
    // Only one place changes: the old text's bytes outside it are kept, and what was dropped
    // (an old value) lies within one line.
    const std::string& changed = ini.text();
    size_t head = 0;
    while (head < text.size() && head < changed.size() && text[head] == changed[head])
        ++head;
    size_t tail = 0;
    while (tail < text.size() - head && tail < changed.size() - head &&
           text[text.size() - 1 - tail] == changed[changed.size() - 1 - tail])
        ++tail;
    if (text.substr(head, text.size() - head - tail).find('\n') != std::string::npos)
        std::abort(); // a line of the old text was lost
    return 0;
}
