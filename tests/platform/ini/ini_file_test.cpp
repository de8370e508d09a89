/*
 * Checks INI handling at two levels: IniDocument parses and edits a text in memory, and IniFile
 * applies the same reads and writes to a path on disk. The document tests pin down lookup, section
 * order, foreign bytes and the exact text after a write. The file tests add what the disk brings
 * in: changes made by others, permissions, leftover files and failed writes.
 */
#include "platform/ini/ini_file.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using platform::IniDocument;
using platform::IniFile;
using testsupport::TempFolder;

TEST(IniDocument, ReadsNamesWithoutRegardToCaseAndSpace) {
    const IniDocument ini("; comment\r\n"
                          "[TAVU]\r\n"
                          "  CurrentVer =  1.2.3  \r\n"
                          "# other comment\r\n"
                          "junk line\r\n"
                          "[ Second ]\n"
                          "key=\n");
    EXPECT_EQ(ini.readString("tavu", "currentver", "-"), "1.2.3");
    EXPECT_EQ(ini.readString("TAVU", "CURRENTVER", "-"), "1.2.3");
    // A key with nothing after the equals sign is present and reads as empty. The default "-" is
    // returned only when the key or its section is missing.
    EXPECT_EQ(ini.readString("second", "KEY", "-"), "");
    EXPECT_EQ(ini.readString("TAVU", "missing", "default"), "default");
    EXPECT_EQ(ini.readString("missing", "CurrentVer", "default"), "default");
    EXPECT_TRUE(ini.hasSection("SECOND"));
    EXPECT_FALSE(ini.hasSection("third"));
}

TEST(IniDocument, KeysOfOneSectionDoNotLeakIntoTheNext) {
    const IniDocument ini("[a]\nx=1\n[b]\ny=2\n");
    EXPECT_EQ(ini.readString("a", "y", "none"), "none");
    EXPECT_EQ(ini.readString("b", "x", "none"), "none");
}

TEST(IniDocument, SectionNamesInDocumentOrderEachOnce) {
    // "[B.DLL]" names the same section as "[b.dll]", so it adds no entry and the first spelling is
    // kept.
    const IniDocument ini("[b.dll]\nsize=1\n[a.exe]\n[B.DLL]\n[sub\\c.ini]\n");
    EXPECT_EQ(ini.sectionNames(), (std::vector<std::string>{"b.dll", "a.exe", "sub\\c.ini"}));
    EXPECT_TRUE(IniDocument("no sections\r\nkey=value\r\n").sectionNames().empty());
}

TEST(IniDocument, ToleratesArbitraryBytes) {
    using namespace std::string_literals;
    // The s suffix keeps the whole literal, which contains zero bytes; as a C string it would stop
    // at the first one. The last header has no closing bracket and still counts as a section.
    const std::string text =
        "[\xff\xfe\x01]\r\nk=\x80\x00v\r\n[\xe5\x8d\x87]\n\0\xff\xff=\n[unterminated"s;
    const IniDocument ini(text);
    EXPECT_EQ(ini.sectionNames(),
              (std::vector<std::string>{"\xff\xfe\x01", "\xe5\x8d\x87", "unterminated"}));
    // The expected value has a zero byte in the middle, hence the explicit length of 3.
    EXPECT_EQ(ini.readString("\xff\xfe\x01", "k", ""), std::string("\x80\x00v", 3));
}

// One edit and the complete text expected after it; `what` describes the case in test output.
struct WriteCase {
    const char* what;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

// GoogleTest finds this through the namespace of WriteCase and prints the description instead of
// the raw bytes of the struct.
void PrintTo(const WriteCase& c, std::ostream* out) {
    *out << c.what;
}

class IniWrite : public ::testing::TestWithParam<WriteCase> {};

// Comparing the whole text shows that the other lines keep their bytes. Reading the key back then
// shows that the written line is found again under the same names.
TEST_P(IniWrite, ChangesOnlyTheLineOfTheKey) {
    IniDocument ini(GetParam().before);
    ini.writeString(GetParam().section, GetParam().key, GetParam().value);
    EXPECT_EQ(ini.text(), GetParam().after);
    EXPECT_EQ(ini.readString(GetParam().section, GetParam().key, "?"), GetParam().value);
}

// A replaced line keeps everything up to the equals sign, so "CurrentVer = 1.0" becomes
// "CurrentVer =2.0". Added lines follow the line ends already in the text, CR LF or LF, and an
// empty text gets LF. An unfinished last line is ended first; after a lone CR only the LF is
// added. Tests are named by index because the descriptions contain spaces, which GoogleTest does
// not allow in names.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniWrite,
    ::testing::Values(
        WriteCase{"replace", "; keep\r\n[TAVU]\r\nCurrentVer=1.0\r\nOther = x \r\n", "tavu",
                  "currentver", "2.0", "; keep\r\n[TAVU]\r\nCurrentVer=2.0\r\nOther = x \r\n"},
        WriteCase{"replace keeps the spacing before the value", "[TAVU]\nCurrentVer = 1.0\n",
                  "TAVU", "CurrentVer", "2.0", "[TAVU]\nCurrentVer =2.0\n"},
        WriteCase{"add to section before its blank lines", "[TAVU]\r\nA=1\r\n\r\n[Next]\r\nB=2",
                  "TAVU", "CurrentVer", "3", "[TAVU]\r\nA=1\r\nCurrentVer=3\r\n\r\n[Next]\r\nB=2"},
        WriteCase{"add to last section without final line end", "[TAVU]\nA=1", "TAVU", "CurrentVer",
                  "3", "[TAVU]\nA=1\nCurrentVer=3\n"},
        WriteCase{"add missing section", "[Other]\r\nA=1", "TAVU", "CurrentVer", "4",
                  "[Other]\r\nA=1\r\n[TAVU]\r\nCurrentVer=4\r\n"},
        WriteCase{"last line ends in a lone CR", "[Other]\r\nA=1\r", "TAVU", "CurrentVer", "6",
                  "[Other]\r\nA=1\r\n[TAVU]\r\nCurrentVer=6\r\n"},
        WriteCase{"empty text", "", "TAVU", "CurrentVer", "5", "[TAVU]\nCurrentVer=5\n"},
        WriteCase{"only the first of duplicate keys", "[TAVU]\nk=1\nk=2\n", "TAVU", "K", "9",
                  "[TAVU]\nk=9\nk=2\n"},
        WriteCase{"keeps foreign bytes", "\xff[x]\n[TAVU]\nCurrentVer=\xe5\n\x01\x02\n", "TAVU",
                  "CurrentVer", "\xe6\x96\xb0",
                  "\xff[x]\n[TAVU]\nCurrentVer=\xe6\x96\xb0\n\x01\x02\n"}),
    [](const auto& param) { return "Case" + std::to_string(param.index); });

// A line break in the value, key or section would put extra lines into the document. The final
// check shows that a refused write changes nothing.
TEST(IniDocument, RefusesLineBreaksInWrittenTexts) {
    IniDocument ini("[TAVU]\n");
    EXPECT_THROW(ini.writeString("TAVU", "CurrentVer", "1.0\r\n"), std::invalid_argument);
    EXPECT_THROW(ini.writeString("TAVU", "Current\nVer", "1"), std::invalid_argument);
    EXPECT_THROW(ini.writeString("TA]\nVU", "k", "1"), std::invalid_argument);
    EXPECT_EQ(ini.text(), "[TAVU]\n");
}

TEST(IniFile, ReadsAfreshAndWritesAtomically) {
    TempFolder folder;
    const auto path = folder.write("tavu.ini", "[TAVU]\r\nCurrentVer=1.0\r\n");
    ::chmod(path.c_str(), 0600);
    // The same object is used to the end, so reading 1.1 after the outside change proves that it
    // holds no old copy of the text.
    IniFile ini(path);
    EXPECT_EQ(ini.readString("TAVU", "CurrentVer"), "1.0");

    folder.write("tavu.ini", "[TAVU]\r\nCurrentVer=1.1\r\n"); // replaced behind its back
    EXPECT_EQ(ini.readString("TAVU", "CurrentVer"), "1.1");

    ini.writeString("TAVU", "CurrentVer", "2.0");
    EXPECT_EQ(folder.read("tavu.ini"), "[TAVU]\r\nCurrentVer=2.0\r\n");
    // The word struct is needed because the function stat hides the type of the same name. The
    // mask 0777 below drops the file type bits from the mode.
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file keeps its permissions";
    // The folder held just this one file, so a temporary file left by the write would make the
    // count 2.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path()))
        ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

// A missing file behaves like an empty text: reads give the default, and the first write creates
// the file with LF line ends.
TEST(IniFile, MissingFileReadsEmptyAndIsCreatedByAWrite) {
    TempFolder folder;
    IniFile ini(folder.path() / "new.ini");
    EXPECT_EQ(ini.readString("TAVU", "CurrentVer", "none"), "none");
    EXPECT_TRUE(ini.sectionNames().empty());
    ini.writeString("TAVU", "CurrentVer", "1");
    EXPECT_EQ(folder.read("new.ini"), "[TAVU]\nCurrentVer=1\n");
}

TEST(IniFile, FailedWriteRaisesUnableToWriteAndKeepsTheFile) {
    TempFolder folder;
    const auto missingFolder = folder.path() / "gone" / "tavu.ini";
    try {
        // The parent folder does not exist and is not created for the write, so the error must
        // name the full path.
        IniFile(missingFolder).writeString("TAVU", "CurrentVer", "2");
        FAIL() << "no error raised";
    } catch (const platform::IniWriteError& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + missingFolder.string());
    }

    // The name is taken by a folder: the rename cannot replace it.
    std::filesystem::create_directories(folder.path() / "taken.ini" / "inside");
    EXPECT_THROW(IniFile(folder.path() / "taken.ini").writeString("TAVU", "CurrentVer", "2"),
                 platform::IniWriteError);
    // The folder and its content must survive the failed write.
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "taken.ini" / "inside"));
}

} // namespace
