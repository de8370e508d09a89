// The run paths of every program and shared library of the build. The loader reads an empty
// entry (a trailing ':') or a relative one as a folder under the working folder, where anyone
// could plant a library: every entry must be absolute or relative to the binary ($ORIGIN).
#include "tests/support/temp_folder.h"

#include <cstdint>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace reportsvc_test {
namespace {

namespace fs = std::filesystem;

// Whether the file starts like an ELF file.
bool isElf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char magic[SELFMAG] = {};
    return in.read(magic, SELFMAG) && std::string_view(magic, SELFMAG) == ELFMAG;
}

// The DT_RUNPATH and DT_RPATH texts of a 64-bit ELF program or shared library, as written.
std::vector<std::string> runPaths(const fs::path& file) {
    const std::string bytes = testsupport::readFile(file);
    auto at = [&bytes](std::uint64_t offset, std::uint64_t size) {
        if (offset > bytes.size() || size > bytes.size() - offset)
            throw std::runtime_error("truncated ELF file");
        return bytes.data() + offset;
    };
    Elf64_Ehdr header;
    std::memcpy(&header, at(0, sizeof header), sizeof header);
    if (header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error("not a 64-bit ELF file");
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (std::size_t i = 0; i < sections.size(); ++i)
        std::memcpy(&sections[i], at(header.e_shoff + i * sizeof(Elf64_Shdr), sizeof(Elf64_Shdr)),
                    sizeof(Elf64_Shdr));
    std::vector<std::string> found;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNAMIC)
            continue;
        const Elf64_Shdr& strings = sections.at(section.sh_link);
        const char* table = at(strings.sh_offset, strings.sh_size);
        for (std::uint64_t offset = 0; offset + sizeof(Elf64_Dyn) <= section.sh_size;
             offset += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, at(section.sh_offset + offset, sizeof entry), sizeof entry);
            if (entry.d_tag == DT_NULL)
                break;
            if ((entry.d_tag == DT_RUNPATH || entry.d_tag == DT_RPATH) &&
                entry.d_un.d_val < strings.sh_size)
                found.emplace_back(table + entry.d_un.d_val);
        }
    }
    return found;
}

// The entries of a run path that the loader would read under the working folder.
std::vector<std::string> unsafeEntries(const std::string& runPath) {
    std::vector<std::string> unsafe;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = runPath.find(':', start);
        const std::string entry = runPath.substr(start, end - start);
        if (entry.empty() || (entry.front() != '/' && entry.rfind("$ORIGIN", 0) != 0 &&
                              entry.rfind("${ORIGIN}", 0) != 0))
            unsafe.push_back("'" + entry + "'");
        if (end == std::string::npos)
            return unsafe;
        start = end + 1;
    }
}

TEST(RunPath, EntriesAreReadOnlyAsTheyAreWritten) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"/opt/lib", {}},      {"$ORIGIN/../lib:/opt/lib", {}},
        {"${ORIGIN}", {}},     {"/build/reportsvc:", {"''"}},
        {":/opt/lib", {"''"}}, {"/a::/b", {"''"}},
        {"", {"''"}},          {"lib:./x", {"'lib'", "'./x'"}},
    };
    for (const auto& [runPath, unsafe] : cases)
        EXPECT_EQ(unsafeEntries(runPath), unsafe) << runPath;
}

TEST(RunPath, NoProgramOrLibraryOfTheBuildSearchesTheWorkingFolder) {
    std::vector<fs::path> checked;
    for (const auto& entry : fs::recursive_directory_iterator(BUILD_FOLDER)) {
        const fs::path& file = entry.path();
        if (!entry.is_regular_file() || file.extension() == ".o" || file.extension() == ".a" ||
            !isElf(file))
            continue;
        for (const std::string& runPath : runPaths(file))
            EXPECT_THAT(unsafeEntries(runPath), ::testing::IsEmpty())
                << file << " has the run path '" << runPath << "'";
        checked.push_back(fs::canonical(file));
    }
    // The deliverables and the tests were among them.
    for (const char* deliverable : {DORVIK_PROGRAM, DORVIK_LIBRARY_PATH, KELVANE_PROGRAM})
        EXPECT_THAT(checked, ::testing::Contains(fs::canonical(deliverable)));
    EXPECT_THAT(checked, ::testing::Contains(fs::canonical("/proc/self/exe")));
}

TEST(RunPath, TheProgramFindsTheLibraryRelativeToItself) {
    const std::vector<std::string> found = runPaths(DORVIK_PROGRAM);
    ASSERT_THAT(found, ::testing::ElementsAre(::testing::StartsWith("$ORIGIN/")));
    const fs::path folder =
        fs::path(DORVIK_PROGRAM).parent_path() / found.front().substr(std::strlen("$ORIGIN/"));
    EXPECT_TRUE(fs::equivalent(folder / "libdorvik.so.1", DORVIK_LIBRARY_PATH)) << folder;
}

} // namespace
} // namespace reportsvc_test
