// libdorvik.so as a host application meets it: loaded with dlopen, its four exports looked up
// by name and called, messages read back through DORVIK_DIALOGS_LOG. Cases that need a process
// of their own (no display, no Qt application yet) run in child processes bounded by an alarm.
#include "reportsvc/dialogs_log.h"
#include "tests/reportsvc/reportsvc_fixture.h"
#include "tests/reportsvc/run_process.h"
#include "tests/support/modal_driver.h"

#include <QApplication>
#include <cstdio>
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

namespace reportsvc_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using WindowCall = int32_t (*)(uint32_t, const char*, const char*, const char*, const char*,
                               const char*, const char*, const char*);
using FileCall = int32_t (*)(const char*, const char*, const char*, const char*, const char*,
                             const char*, const char*);

constexpr unsigned kChildSeconds = 60;

// The library, loaded once for the process like a host would.
class Library {
public:
    static Library& instance() {
        static Library library;
        return library;
    }
    void* handle() const { return handle_; }
    template <typename F> F function(const char* name) const {
        void* symbol = dlsym(handle_, name);
        if (!symbol)
            throw std::runtime_error(std::string("no export ") + name);
        return reinterpret_cast<F>(symbol);
    }
    WindowCall DesignReport() const { return function<WindowCall>("DesignReport"); }
    WindowCall PrintViewReport() const { return function<WindowCall>("PrintViewReport"); }
    FileCall ExportReport() const { return function<FileCall>("ExportReport"); }
    FileCall ImportReport() const { return function<FileCall>("ImportReport"); }

private:
    Library() : handle_(dlopen(DORVIK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_)
            throw std::runtime_error(std::string("dlopen: ") + dlerror());
    }
    void* handle_;
};

TEST(LibraryExportsTest, TheDynamicSymbolTableDefinesExactlyTheFourExports) {
    const std::string table =
        reportsvc_test::runProcess({NM_PROGRAM, "-D", "--defined-only", DORVIK_LIBRARY_PATH}).out;
    std::set<std::string> names;
    std::size_t start = 0;
    while (start < table.size()) {
        std::size_t end = table.find('\n', start);
        std::string line = table.substr(start, end - start);
        start = end == std::string::npos ? table.size() : end + 1;
        if (line.empty())
            continue;
        // "<address> <type> <name>": the four are functions in the text section.
        std::size_t space = line.rfind(' ');
        names.insert(line.substr(space + 1));
        EXPECT_EQ(line.substr(space - 1, 1), "T") << line;
    }
    EXPECT_EQ(names, (std::set<std::string>{"DesignReport", "ExportReport", "ImportReport",
                                            "PrintViewReport"}));
}

TEST(LibraryExportsTest, NothingInternalCanBeLookedUp) {
    void* handle = Library::instance().handle();
    for (const char* hidden : {"_ZN6dorvik23applicationWindowHandleEv", "_ZN6dorvik8TFReportC1Ev",
                               "_ZN9textfuncs13MoneyToCnTextEd", "_ZN6engine12sharedParserEv"})
        EXPECT_EQ(dlsym(handle, hidden), nullptr) << hidden;
}

class DlopenHostTest : public ::testing::Test {
protected:
    DlopenHostTest() : database(folder.path() / "tavuzen.mdb") {
        log = (folder.path() / "messages.log").string();
        ::setenv(dorvik::kDialogsLogVariable, log.c_str(), 1);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    ~DlopenHostTest() override { ::unsetenv(dorvik::kDialogsLogVariable); }

    std::vector<dorvik::DialogsLogRecord> messages() const {
        return dorvik::parseDialogsLog(testsupport::readFile(log));
    }
    int exportTo(const fs::path& out, const char* password = kPassword) {
        return Library::instance().ExportReport()(
            nullptr, nullptr, password, database.path().c_str(), "fin", "voucher", out.c_str());
    }

    testsupport::TempFolder folder;
    TemplateDatabase database;
    std::string log;
};

TEST_F(DlopenHostTest, ImportAndExportCopyTheTemplateBytes) {
    const std::string bytes = templateBytes("[MoneyToCn(1)]", "凭证");
    const fs::path in = folder.write("voucher.frf", bytes);
    EXPECT_EQ(Library::instance().ImportReport()("a", "b", kPassword, database.path().c_str(),
                                                 "fin", "voucher", in.c_str()),
              0);
    const fs::path out = folder.path() / "out.frf";
    EXPECT_EQ(exportTo(out), 0);
    EXPECT_EQ(testsupport::readFile(out), bytes);
    EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(DlopenHostTest, MessagesGoToTheDialogsLogInsteadOfWindows) {
    const fs::path out = folder.path() / "out.frf";
    EXPECT_EQ(exportTo(out, "wrong"), 0);
    std::vector<dorvik::DialogsLogRecord> records = messages();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, "message");
    EXPECT_THAT(records[0].text, HasSubstr("file is encrypted or is not a database"));
    EXPECT_THAT(records[1].text, StartsWith("导出模板出错!"));
    EXPECT_EQ(Library::instance().ImportReport()(nullptr, nullptr, kPassword,
                                                 database.path().c_str(), "fin", "voucher",
                                                 "/no/such\nfile"),
              0);
    records = messages();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].text, "导入模板出错!Cannot open file \"/no/such\nfile\". No such file or "
                               "directory");
}

// The child processes' bodies: each exits 0 when what it saw was right.

[[noreturn]] void previewInAQtHost(TemplateDatabase& database) {
    ::alarm(kChildSeconds);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "host";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    database.addPayment("FK-1", "甲", 1, "2024-01-01");
    database.addPayment("FK-2", "乙", 2, "2024-01-02");
    database.addRow("fin", "voucher", templateBytes("[MoneyToCn(DSREPORT.\"amount\")]"));
    testsupport::ModalDriver driver;
    std::string className;
    driver.answer([&](QWidget* window) {
        className = window->metaObject()->className();
        testsupport::ModalDriver::forceClose(window);
    });
    int result = Library::instance().PrintViewReport()(0x400001, nullptr, nullptr, kPassword,
                                                       database.path().c_str(), "fin", "voucher",
                                                       "SELECT * FROM payments");
    const bool ok = result == 0 && className == "engine::ui::PreviewWindow" &&
                    driver.failures().empty() && QCoreApplication::instance() == &application;
    std::fprintf(stderr, "result %d, window %s\n", result, className.c_str());
    std::exit(ok ? 0 : 1);
}

[[noreturn]] void windowCallWithoutApplication(TemplateDatabase& database, const fs::path& folder) {
    ::alarm(kChildSeconds);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // An export opens no window and makes no application.
    Library::instance().ExportReport()(nullptr, nullptr, kPassword, database.path().c_str(), "fin",
                                       "voucher", (folder / "none.frf").c_str());
    const bool noneBefore = QCoreApplication::instance() == nullptr;
    // No template row: nothing is prepared, no window opens, the call succeeds.
    int result = Library::instance().PrintViewReport()(0, nullptr, nullptr, kPassword,
                                                       database.path().c_str(), "fin", "missing",
                                                       "SELECT * FROM payments");
    const bool made = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    std::exit(result == 0 && noneBefore && made ? 0 : 1);
}

[[noreturn]] void callsWithoutDisplay(TemplateDatabase& database, const fs::path& folder) {
    ::alarm(kChildSeconds);
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv(dorvik::kDialogsLogVariable);
    database.addRow("fin", "voucher", templateBytes("x"));
    int exported =
        Library::instance().ExportReport()(nullptr, nullptr, "wrong", database.path().c_str(),
                                           "fin", "voucher", (folder / "x.frf").c_str());
    int designed =
        Library::instance().DesignReport()(7, nullptr, nullptr, kPassword, database.path().c_str(),
                                           "fin", "voucher", "SELECT * FROM payments");
    int previewed = Library::instance().PrintViewReport()(7, nullptr, nullptr, kPassword,
                                                          database.path().c_str(), "fin", "voucher",
                                                          "SELECT * FROM payments");
    const bool ok = exported == 0 && designed == -1 && previewed == -1 &&
                    QCoreApplication::instance() == nullptr;
    std::exit(ok ? 0 : 1);
}

TEST_F(DlopenHostTest, AQtHostKeepsItsApplicationAndSeesThePreview) {
    EXPECT_EXIT(previewInAQtHost(database), ::testing::ExitedWithCode(0),
                "result 0, window engine::ui::PreviewWindow");
}

TEST_F(DlopenHostTest, WithoutAQtApplicationTheLibraryMakesOneWhenAWindowCallNeedsIt) {
    EXPECT_EXIT(windowCallWithoutApplication(database, folder.path()), ::testing::ExitedWithCode(0),
                "");
}

TEST_F(DlopenHostTest, WithoutAnyDisplayMessagesGoToStandardErrorAndWindowCallsFail) {
    EXPECT_EXIT(callsWithoutDisplay(database, folder.path()), ::testing::ExitedWithCode(0),
                "file is encrypted or is not a database.*导出模板出错!.*DesignReport: no window "
                "can be opened.*PrintViewReport: no window can be opened");
}

} // namespace
} // namespace reportsvc_test
