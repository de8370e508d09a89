// The template store on a real encrypted database file: connecting, selecting, loading,
// exporting, importing and the designer's save, with their messages captured through the
// dialogs interface.
#include "engine/core/template_format.h"
#include "platform/dialogs/recording_dialogs.h"
#include "reportsvc/dorvik.h"
#include "reportsvc/report_host.h"
#include "tests/reportsvc/reportsvc_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace reportsvc_test {
namespace {

namespace fs = std::filesystem;
using dorvik::TFReport;
using platform::dialogs::FileChoice;
using platform::dialogs::RecordingDialogs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Expected message texts. For export and import the error text follows directly after these words,
// with no separator; a failed save into the row shows its text alone.
constexpr const char* kExportFailed = "导出模板出错!";
constexpr const char* kImportFailed = "导入模板出错!";
constexpr const char* kSaveFailed = "保存报表出错!";

// Gives each test its own temporary folder with a fresh database in it, and records every dialog
// the code under test raises. Since the exported calls return 0 on failure as well, the tests
// judge success by the recorded messages, the files and the rows.
class TemplateStoreTest : public ::testing::Test {
protected:
    TemplateStoreTest() : database(folder.path() / "tavuzen.mdb"), use(dialogs) {}

    // ExportReport / ImportReport with the database of the fixture.
    int exportReport(const std::string& module, const std::string& name, const fs::path& file,
                     const char* password = kPassword) {
        return ExportReport("ignored", "also ignored", password, database.path().c_str(),
                            module.c_str(), name.c_str(), file.c_str());
    }
    int importReport(const std::string& module, const std::string& name, const fs::path& file,
                     const char* password = kPassword) {
        return ImportReport(nullptr, nullptr, password, database.path().c_str(), module.c_str(),
                            name.c_str(), file.c_str());
    }

    // The order of these members matters: the database file lies inside the folder, and the scope
    // object refers to the recorder. Destruction runs backwards, so the recorder is uninstalled
    // before it dies and the folder goes last.
    testsupport::TempFolder folder;
    TemplateDatabase database;
    RecordingDialogs dialogs;
    platform::dialogs::ScopedDialogs use;
};

// --- The connection string -------------------------------------------------------------------

TEST(ConnectionStringTest, IsBuiltByteForByteAndTrimmedAtBothEnds) {
    const std::string head = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=";
    const std::string middle = ";Persist Security Info=False;Jet OLEDB:Database Password=";
    // Trimming works on the finished string, so in practice it only reaches the end of the
    // password: "a b" followed by a tab, line ends, control characters and a blank comes out as "a
    // b". Blanks at the start of the path or password lie inside the string and stay. Semicolons
    // and apostrophes are copied as they are, without quoting.
    struct Case {
        std::string path, password, expected;
    } cases[] = {
        {"/data/tavuzen.mdb", "secret", head + "/data/tavuzen.mdb" + middle + "secret"},
        {"/data/tavuzen.mdb", "secret  ", head + "/data/tavuzen.mdb" + middle + "secret"},
        {"/data/tavuzen.mdb", "", head + "/data/tavuzen.mdb" + middle},
        {"/data/tavuzen.mdb", "  ", head + "/data/tavuzen.mdb" + middle},
        {"/data/tavuzen.mdb", "a b\t\n\r\x01\x1f ", head + "/data/tavuzen.mdb" + middle + "a b"},
        {" /with blank.mdb", " lead", head + " /with blank.mdb" + middle + " lead"},
        {"", "", head + middle},
        {"/x;y=z'.mdb", "p;w='", head + "/x;y=z'.mdb" + middle + "p;w='"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dorvik::connectionStringFor(c.path, c.password), c.expected)
            << "password [" << c.password << "]";
    }
}

TEST_F(TemplateStoreTest, APasswordWithTrailingBlanksOpensTheDatabaseKeyedWithoutThem) {
    TFReport host;
    // The database is keyed with kPassword alone, so this connects only if the three blanks and
    // the tab are dropped before the key is applied.
    EXPECT_TRUE(host.Connect("", "", std::string(kPassword) + "   \t", database.path().string()));
    EXPECT_THAT(dialogs.texts(), IsEmpty());
}

TEST_F(TemplateStoreTest, AnEmptyPasswordOpensAPlainDatabase) {
    TemplateDatabase plain(folder.path() / "plain.mdb", "");
    plain.addRow("m", "n", "plain bytes");
    const fs::path out = folder.path() / "out.frf";
    // The null password stands for the empty one with which this second database was created.
    EXPECT_EQ(ExportReport(nullptr, nullptr, nullptr, plain.path().c_str(), "m", "n", out.c_str()),
              0);
    EXPECT_EQ(testsupport::readFile(out), "plain bytes");
    EXPECT_THAT(dialogs.texts(), IsEmpty());
}

// --- Connect failures ------------------------------------------------------------------------

TEST_F(TemplateStoreTest, AWrongPasswordShowsTheProviderTextAloneWithoutThePassword) {
    database.addRow("m", "n", "bytes");
    const fs::path out = folder.path() / "out.frf";
    // The result is 0 although the call fails, so a caller cannot tell from it whether a file was
    // written.
    EXPECT_EQ(exportReport("m", "n", out, "Wrong'Secret;1"), 0);
    // ASSERT instead of EXPECT, because the lines below index both messages. The failed connection
    // reports first, then the export adds its own message.
    ASSERT_EQ(dialogs.texts().size(), 2u);
    const std::string connectMessage = dialogs.texts()[0];
    EXPECT_THAT(connectMessage, HasSubstr("file is encrypted or is not a database"));
    EXPECT_THAT(connectMessage, Not(StartsWith(kExportFailed)));
    EXPECT_THAT(dialogs.texts()[1], StartsWith(kExportFailed));
    // Neither the password tried nor the right one may leak into a message. The search leaves out
    // the ";1" of the wrong password, so a copy cut off at the semicolon would be found too.
    for (const std::string& text : dialogs.texts()) {
        EXPECT_THAT(text, Not(HasSubstr("Wrong'Secret")));
        EXPECT_THAT(text, Not(HasSubstr(kPassword)));
    }
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(TemplateStoreTest, AMissingDatabaseIsNeitherOpenedNorCreated) {
    const fs::path missing = folder.path() / "missing.mdb";
    const fs::path out = folder.path() / "out.frf";
    EXPECT_EQ(ExportReport(nullptr, nullptr, kPassword, missing.c_str(), "m", "n", out.c_str()), 0);
    ASSERT_EQ(dialogs.texts().size(), 2u);
    // The first message names the path that could not be opened, which is the only hint at a
    // mistyped file name.
    EXPECT_THAT(dialogs.texts()[0], HasSubstr(missing.string()));
    EXPECT_THAT(dialogs.texts()[1], StartsWith(kExportFailed));
    // Connecting must not create an empty database as a side effect, or the next attempt would
    // fail for a different reason.
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(out));
}

// --- Export ------------------------------------------------------------------------------------

TEST_F(TemplateStoreTest, ExportWritesExactlyTheStoredBytesOverAnyOldFile) {
    // The length is given because the first byte is zero, and a plain C string would end there.
    // The old file of 100 bytes is longer than these 14, so any tail left by a missing truncation
    // would show.
    const std::string bytes("\x00\x01template\xff\xfe\n\r\x00", 14);
    database.addRow("m", "n", bytes);
    const fs::path out = folder.write("out.frf", std::string(100, 'x'));
    EXPECT_EQ(exportReport("m", "n", out), 0);
    EXPECT_EQ(testsupport::readFile(out), bytes);
    EXPECT_THAT(dialogs.texts(), IsEmpty());
}

TEST_F(TemplateStoreTest, ExportWithoutARowWritesNothingAndSaysNothing) {
    database.addRow("m", "other", "bytes");
    const fs::path out = folder.path() / "out.frf";
    EXPECT_EQ(exportReport("m", "n", out), 0);
    // A missing row leaves no file at all, while an empty or null template produces an empty one.
    // The presence of the file is therefore how a caller tells the two apart.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_THAT(dialogs.texts(), IsEmpty());
}

TEST_F(TemplateStoreTest, ExportOfAnEmptyOrNullTemplateWritesAnEmptyFile) {
    database.addRow("m", "empty", "");
    database.addRow("m", "null", std::nullopt);
    for (const char* name : {"empty", "null"}) {
        // Old content is written first, so that a size of 0 proves the file was emptied and not
        // merely left alone.
        const fs::path out = folder.write(std::string(name) + ".frf", "old content");
        EXPECT_EQ(exportReport("m", name, out), 0);
        EXPECT_TRUE(fs::exists(out)) << name;
        EXPECT_EQ(fs::file_size(out), 0u) << name;
    }
    EXPECT_THAT(dialogs.texts(), IsEmpty());
}

TEST_F(TemplateStoreTest, AnExportThatCannotWriteShowsItsPrefixAndTheError) {
    database.addRow("m", "n", "bytes");
    const fs::path out = folder.path() / "no such folder" / "out.frf";
    EXPECT_EQ(exportReport("m", "n", out), 0);
    // One message, not two: the connection succeeded and only the writing failed.
    ASSERT_EQ(dialogs.texts().size(), 1u);
    EXPECT_THAT(dialogs.texts()[0], StartsWith(std::string(kExportFailed) + "Cannot"));
    EXPECT_THAT(dialogs.texts()[0], HasSubstr("No such file or directory"));
}

// --- Import ------------------------------------------------------------------------------------

TEST_F(TemplateStoreTest, ImportReplacesTheTemplateAndKeepsTheOtherColumns) {
    database.addRow("m", "n", "old", "a note");
    // The explicit length carries the zero byte in the middle through; without it the template
    // would end after "new".
    const std::string bytes("new\x00\xff bytes", 12);
    EXPECT_EQ(importReport("m", "n", folder.write("t.frf", bytes)), 0);
    EXPECT_THAT(database.rows(), ElementsAre(TemplateRow{"m", "n", bytes, "a note"}));
    EXPECT_THAT(dialogs.texts(), IsEmpty());
}

TEST_F(TemplateStoreTest, ImportOfAMissingFileLeavesTheDatabaseUntouched) {
    database.addRow("m", "n", "old");
    const std::vector<TemplateRow> before = database.rows();
    const fs::path missing = folder.path() / "missing.frf";
    EXPECT_EQ(importReport("m", "n", missing), 0);
    ASSERT_EQ(dialogs.texts().size(), 1u);
    // Compared in full, to pin the quoting of the path and the system's error text after the
    // prefix.
    EXPECT_EQ(dialogs.texts()[0], std::string(kImportFailed) + "Cannot open file \"" +
                                      missing.string() + "\". No such file or directory");
    EXPECT_EQ(database.rows(), before);
}

TEST_F(TemplateStoreTest, ImportOfAnEmptyFileStoresAnEmptyTemplate) {
    database.addRow("m", "n", "old");
    EXPECT_EQ(importReport("m", "n", folder.write("empty.frf", "")), 0);
    // An empty file is a valid template and replaces "old"; it is not treated as a failed read.
    EXPECT_THAT(database.rows(), ElementsAre(TemplateRow{"m", "n", std::string(), "kept"}));
}

TEST_F(TemplateStoreTest, ImportWithoutARowCreatesItWithItsKey) {
    database.addRow("m", "other", "other bytes");
    EXPECT_EQ(importReport("m", "新报表", folder.write("t.frf", "first version")), 0);
    // Import is given only module, name and file, yet the new row also reads back "kept" in its
    // last column. The row that was there before stays first and unchanged.
    EXPECT_THAT(database.rows(), ElementsAre(TemplateRow{"m", "other", "other bytes", "kept"},
                                             TemplateRow{"m", "新报表", "first version", "kept"}));
    // The row can be found again by its key.
    const fs::path out = folder.path() / "out.frf";
    EXPECT_EQ(exportReport("m", "新报表", out), 0);
    EXPECT_EQ(testsupport::readFile(out), "first version");
}

TEST_F(TemplateStoreTest, AnImportThatTheDatabaseRefusesShowsItsPrefixAndTheError) {
    // ts_report as a view: rows can be read but not changed.
    TemplateDatabase viewBacked(folder.path() / "view.mdb");
    viewBacked.execute("ALTER TABLE ts_report RENAME TO stored");
    viewBacked.execute("CREATE VIEW ts_report AS SELECT * FROM stored");
    // The row is inserted into the renamed table, so the view shows it and the import gets as far
    // as trying to change it.
    viewBacked.execute("INSERT INTO stored (module, rptname, rptfile) VALUES ('m', 'n', 'x')");
    EXPECT_EQ(ImportReport(nullptr, nullptr, kPassword, viewBacked.path().c_str(), "m", "n",
                           folder.write("t.frf", "new").c_str()),
              0);
    ASSERT_EQ(dialogs.texts().size(), 1u);
    EXPECT_THAT(dialogs.texts()[0], StartsWith(kImportFailed));
    // Checks that some error text follows the prefix without fixing the database's wording.
    EXPECT_GT(dialogs.texts()[0].size(), std::string(kImportFailed).size());
}

// --- Keys --------------------------------------------------------------------------------------

TEST_F(TemplateStoreTest, KeysWithApostrophesAreMatchedLikeAnyOtherText) {
    database.addRow("O'Brien", "it's", "quoted");
    database.addRow("x", "y", "other");
    const fs::path out = folder.path() / "out.frf";
    EXPECT_EQ(exportReport("O'Brien", "it's", out), 0);
    EXPECT_EQ(testsupport::readFile(out), "quoted");

    // A key written as an SQL condition is only a text: it matches no row.
    fs::remove(out);
    // Pasted between quotes, the first key would read 'x' OR '1'='1' and hold for every row, and
    // the export would write a file. The file of the first export is removed above, so it cannot
    // be mistaken for a new one.
    EXPECT_EQ(exportReport("x' OR '1'='1", "y' OR '1'='1", out), 0);
    EXPECT_FALSE(fs::exists(out));

    EXPECT_EQ(importReport("O'Brien", "it's", folder.write("t.frf", "replaced")), 0);
    EXPECT_THAT(database.rows(), ElementsAre(TemplateRow{"O'Brien", "it's", "replaced", "kept"},
                                             TemplateRow{"x", "y", "other", "kept"}));
    EXPECT_THAT(dialogs.texts(), IsEmpty());
}

// Nothing in the table stops two rows from sharing a key. Export, load and import must all settle
// on the same one, or an import could change a template that the next export does not read.
TEST_F(TemplateStoreTest, WithTwoRowsOfOneKeyOnlyTheFirstIsReadOrChanged) {
    database.addRow("m", "n", templateBytes("first"), "one");
    database.addRow("m", "n", templateBytes("second"), "two");

    const fs::path out = folder.path() / "out.frf";
    EXPECT_EQ(exportReport("m", "n", out), 0);
    EXPECT_EQ(testsupport::readFile(out), templateBytes("first"));

    {
        // Scoped so that the host and its connection are gone before the import below writes to
        // the same row.
        TFReport host;
        host.Connect("", "", kPassword, database.path().string());
        host.SelectTemplate("m", "n");
        EXPECT_EQ(host.LoadTemplate(), dorvik::LoadOutcome::Loaded);
        EXPECT_EQ(host.frReport1.reportTemplate().pages, textTemplate("first").pages);
    }

    EXPECT_EQ(importReport("m", "n", folder.write("t.frf", "new")), 0);
    // The second row keeps both its template and its note, so the import does not update by key
    // alone.
    EXPECT_THAT(database.rows(),
                ElementsAre(TemplateRow{"m", "n", "new", "one"},
                            TemplateRow{"m", "n", templateBytes("second"), "two"}));
}

TEST_F(TemplateStoreTest, TheIgnoredTextsChangeNothing) {
    database.addRow("m", "n", "bytes");
    const fs::path out = folder.path() / "out.frf";
    for (const char* ignored : {"", "x", "Provider=Other;", "'; DROP TABLE ts_report; --"}) {
        // Removed in each round, so that every ignored text has to produce the file afresh.
        fs::remove(out);
        EXPECT_EQ(ExportReport(ignored, ignored, kPassword, database.path().c_str(), "m", "n",
                               out.c_str()),
                  0);
        EXPECT_EQ(testsupport::readFile(out), "bytes");
    }
    EXPECT_THAT(dialogs.texts(), IsEmpty());
}

TEST_F(TemplateStoreTest, NullPointersAreEmptyTexts) {
    // Everything null: the connection fails (no database named), the export shows its message.
    EXPECT_EQ(ExportReport(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // The same pair as for a wrong password: the connection's message, then that of the export.
    ASSERT_EQ(dialogs.texts().size(), 2u);
    EXPECT_THAT(dialogs.texts()[1], StartsWith(kExportFailed));
    // Emptied so that the count of 2 below belongs to the import alone.
    dialogs.clear();
    EXPECT_EQ(ImportReport(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(dialogs.texts().size(), 2u);
    EXPECT_THAT(dialogs.texts()[1], StartsWith(kImportFailed));

    // Null module and report name select the row with empty keys.
    database.addRow("", "", "empty keys");
    const fs::path out = folder.path() / "out.frf";
    dialogs.clear();
    EXPECT_EQ(ExportReport(nullptr, nullptr, kPassword, database.path().c_str(), nullptr, nullptr,
                           out.c_str()),
              0);
    EXPECT_EQ(testsupport::readFile(out), "empty keys");
    EXPECT_THAT(dialogs.texts(), IsEmpty());
}

// --- Load ----------------------------------------------------------------------------------------

TEST_F(TemplateStoreTest, LoadingReadsTheTemplateAndNamesTheReportAfterTheSelection) {
    // The template carries a report name of its own, "stored name". The checks below show that the
    // selected name "Invoice" replaces it on loading.
    database.addRow("m", "Invoice", templateBytes("[REPORTNAME]", "stored name"));
    TFReport host;
    host.Connect("", "", kPassword, database.path().string());
    host.SelectTemplate("m", "Invoice");
    // Selecting already fills both fields; the template itself is read by LoadTemplate.
    EXPECT_EQ(host.FModule, "m");
    EXPECT_EQ(host.FReportName, "Invoice");
    EXPECT_EQ(host.LoadTemplate(), dorvik::LoadOutcome::Loaded);
    EXPECT_EQ(host.frReport1.reportName(), "Invoice");
    EXPECT_EQ(host.frReport1.reportTemplate().pages.size(), 1u);
}

TEST_F(TemplateStoreTest, LoadingAnEmptyOrBadTemplateKeepsTheEmptyOneSilently) {
    database.addRow("m", "empty", "");
    database.addRow("m", "null", std::nullopt);
    database.addRow("m", "bad", "this is no template");
    // The report is named only when the outcome is Loaded. An empty or null template counts as
    // Loaded, with no pages, whereas bad bytes and a missing row leave the name empty.
    struct Case {
        const char* name;
        dorvik::LoadOutcome outcome;
        const char* reportName;
    } cases[] = {
        {"empty", dorvik::LoadOutcome::Loaded, "empty"}, // named although nothing loaded
        {"null", dorvik::LoadOutcome::Loaded, "null"},
        {"bad", dorvik::LoadOutcome::Failed, ""},
        {"missing", dorvik::LoadOutcome::NoRow, ""},
    };
    for (const Case& c : cases) {
        // A new host for each case, so that pages and name start out empty and nothing carries
        // over from the case before.
        TFReport host;
        host.Connect("", "", kPassword, database.path().string());
        host.SelectTemplate("m", c.name);
        EXPECT_EQ(host.LoadTemplate(), c.outcome) << c.name;
        EXPECT_TRUE(host.frReport1.reportTemplate().pages.empty()) << c.name;
        EXPECT_EQ(host.frReport1.reportName(), c.reportName) << c.name;
    }
    // Not even the bad template raises a dialog, so callers have to look at the outcome.
    EXPECT_THAT(dialogs.texts(), IsEmpty());
}

TEST_F(TemplateStoreTest, TheHostFreesItsConnectionAndQueryWhenDestroyed) {
    TFReport host;
    host.Connect("", "", kPassword, database.path().string());
    host.OpenDataQuery("SELECT * FROM payments");
    EXPECT_TRUE(host.AQReport->isOpen());
    // Called directly, while the object still lives, so that its members can be inspected after
    // the release.
    host.FormDestroy();
    EXPECT_EQ(host.Adoconn, nullptr);
    EXPECT_EQ(host.AQReport, nullptr);
    // With its query gone the data source must report the end of the data, so that a loop over it
    // stops at once.
    EXPECT_TRUE(host.DSREPORT.eof());
    // A second host can exist once the first is gone; not while it lives.
    EXPECT_THROW(TFReport second, std::exception);
}

TEST_F(TemplateStoreTest, TheHostOffersItsObjectKindsAndExportFormatsWhileItLives) {
    using engine::ObjectKind;
    const std::vector<ObjectKind> optional = {
        ObjectKind::RichText, ObjectKind::CheckBox,  ObjectKind::Shape,   ObjectKind::Barcode,
        ObjectKind::Chart,    ObjectKind::RoundRect, ObjectKind::CrossTab};
    // Copies the masks out as strings on every call, so the lists from inside and after the host's
    // lifetime can be compared without holding on to filters that are gone.
    auto masks = [] {
        std::vector<std::string> result;
        for (engine::ExportFilter* filter : engine::ExportFilterRegistry::instance().filters())
            result.push_back(filter->fileMask());
        return result;
    };
    {
        TFReport host;
        // ElementsAre checks the order as well. "*.rtf" and "*.html" each appear twice because
        // separate filters share a mask, so a mask does not identify a filter.
        EXPECT_THAT(masks(), ElementsAre("*.txt", "*.rtf", "*.csv", "*.htm", "*.html", "*.html",
                                         "*.xlsx", "*.xls;*.xml", "*.prn", "*.rtf", "*.bmp",
                                         "*.jpg", "*.tif", "*.pdf"));
        for (ObjectKind kind : optional)
            EXPECT_TRUE(engine::ObjectKindRegistry::instance().isAvailable(kind));
        EXPECT_EQ(host.frCSVExport1.Delimiter, ";");
        EXPECT_TRUE(host.frHTML2Export1.Navigator.Position.empty());
        EXPECT_TRUE(host.previewOptions().buttons.contains(engine::ui::PreviewButton::PageSetup));
    }
    // The registries are shared by the whole process, so whatever the host registered has to go
    // with it; otherwise entries would pile up or point to dead filters.
    EXPECT_THAT(masks(), IsEmpty());
    for (ObjectKind kind : optional)
        EXPECT_FALSE(engine::ObjectKindRegistry::instance().isAvailable(kind));
}

// --- The designer's save ---------------------------------------------------------------------

class DesignerSaveTest : public TemplateStoreTest {
protected:
    struct SaveOutcome {
        std::string name; // the designer's document name afterwards
        bool saved = true;
    };
    // Raises the designer's save event as a designer window would.
    SaveOutcome save(TFReport& host, bool designerOffersOpen, bool saveAs) {
        // Starts with saved as true, so a false afterwards can only come from the save handler.
        // The flag also picks the starting name: the stored "module/name" for the first designer,
        // "Untitled" for a page editor.
        SaveOutcome outcome{designerOffersOpen ? host.storedReportName() : "Untitled", true};
        // The handler changes the name and the saved flag in place. Mind the argument order:
        // saveAs comes before the name's result flag, and designerOffersOpen comes last.
        host.frDesigner1.raiseSaveReport(host.frReport1, outcome.name, saveAs, outcome.saved,
                                         designerOffersOpen);
        return outcome;
    }

    std::unique_ptr<TFReport> openHost(const std::string& module, const std::string& name) {
        auto host = std::make_unique<TFReport>();
        host->Connect("", "", kPassword, database.path().string());
        host->SelectTemplate(module, name);
        // Only Failed is refused. NoRow is accepted because several tests begin with a report that
        // has no row yet.
        EXPECT_NE(host->LoadTemplate(), dorvik::LoadOutcome::Failed);
        return host;
    }
};

TEST_F(DesignerSaveTest, TheFirstDesignerSavesTheCurrentTemplateIntoTheRow) {
    database.addRow("m", "n", templateBytes("before"), "a note");
    auto host = openHost("m", "n");
    host->frReport1.setTemplate(textTemplate("edited", "n"));
    const SaveOutcome plain = save(*host, true, false);
    EXPECT_EQ(plain.name, "m/n");
    EXPECT_TRUE(plain.saved);
    // The row is updated in place: its note survives and no second row appears.
    EXPECT_THAT(database.rows(),
                ElementsAre(TemplateRow{"m", "n", templateBytes("edited", "n"), "a note"}));
    // Looks at all records and not just the message texts, so a prompt for a name would be noticed
    // too.
    EXPECT_THAT(dialogs.records(), IsEmpty());

    // Save As asks for the name; keeping it saves into the same row.
    dialogs.answerText("n");
    host->frReport1.setTemplate(textTemplate("again", "n"));
    const SaveOutcome as = save(*host, true, true);
    EXPECT_EQ(as.name, "m/n");
    EXPECT_TRUE(as.saved);
    EXPECT_THAT(database.rows(),
                ElementsAre(TemplateRow{"m", "n", templateBytes("again", "n"), "a note"}));
    // The records were not cleared after the plain save, so a single entry shows that only Save As
    // asked for a name.
    ASSERT_EQ(dialogs.records().size(), 1u);
    EXPECT_EQ(dialogs.records()[0].kind, RecordingDialogs::Kind::Input);
}

TEST_F(DesignerSaveTest, SaveAsUnderANewNameStoresANewRowAndNamesTheDocument) {
    database.addRow("m", "n", templateBytes("before", "n"));
    auto host = openHost("m", "n");
    dialogs.answerText("n2");
    const SaveOutcome as = save(*host, true, true);
    EXPECT_EQ(as.name, "m/n2");
    EXPECT_TRUE(as.saved);
    // The host now works on the new report, which is why the cancelled attempts below still give
    // "m/n2".
    EXPECT_EQ(host->FReportName, "n2");
    // The name inside the template follows the new key: the new row holds "before" with the name
    // n2, while the old row keeps its bytes with the name n.
    EXPECT_THAT(database.rows(),
                ElementsAre(TemplateRow{"m", "n", templateBytes("before", "n"), "kept"},
                            TemplateRow{"m", "n2", templateBytes("before", "n2"), "kept"}));
    // Cancelled or blank: nothing is written and the designer keeps its changes.
    for (const std::optional<std::string>& answer :
         {std::optional<std::string>(), std::optional<std::string>("  ")}) {
        // The empty optional stands for a cancelled prompt and the two blanks for a name without
        // content; both must turn the saved flag from true to false.
        dialogs.answerText(answer);
        const SaveOutcome cancelled = save(*host, true, true);
        EXPECT_FALSE(cancelled.saved);
        EXPECT_EQ(cancelled.name, "m/n2");
    }
    EXPECT_EQ(database.rows().size(), 2u);
}

TEST_F(DesignerSaveTest, SavingATemplateWithoutRowCreatesTheRow) {
    // No row exists yet, so the host starts with an empty template, and the save has to insert a
    // row under the selected keys "m" and "new".
    auto host = openHost("m", "new");
    host->frReport1.setTemplate(textTemplate("designed"));
    EXPECT_TRUE(save(*host, true, false).saved);
    EXPECT_THAT(database.rows(),
                ElementsAre(TemplateRow{"m", "new", templateBytes("designed"), "kept"}));
}

TEST_F(DesignerSaveTest, AFailedSaveIntoTheRowShowsItsTextAlone) {
    TemplateDatabase viewBacked(folder.path() / "view.mdb");
    viewBacked.execute("ALTER TABLE ts_report RENAME TO stored");
    viewBacked.execute("CREATE VIEW ts_report AS SELECT * FROM stored");
    // Built by hand because openHost connects to the fixture's own database, not to the one with
    // the view.
    TFReport host;
    host.Connect("", "", kPassword, viewBacked.path().string());
    host.SelectTemplate("m", "n");
    host.frReport1.setTemplate(textTemplate("edited"));
    // Reported as not saved, so that the designer keeps the changes marked.
    EXPECT_FALSE(save(host, true, false).saved);
    // The whole text must match: unlike export and import, this message carries no error detail
    // after it.
    EXPECT_THAT(dialogs.texts(), ElementsAre(kSaveFailed));
}

TEST_F(DesignerSaveTest, APageEditorSavesToAReportFileChosenInTheSaveDialog) {
    auto host = openHost("m", "n");
    host->frReport1.setTemplate(textTemplate("one page"));
    // The extension becomes .frf whatever was typed, and only the last one is replaced:
    // "archive.tar.gz" gives "archive.tar.frf". The dot in the folder "dotted.name" does not count
    // as an extension. With filter index 2 nothing is written, even though the name already ends
    // in .frf.
    struct Case {
        std::string chosen;
        int filterIndex;
        std::string written; // empty: nothing written
    } cases[] = {
        {"page.txt", 1, "page.frf"},
        {"page", 1, "page.frf"},
        {"dotted.name/page", 1, "dotted.name/page.frf"},
        {"archive.tar.gz", 1, "archive.tar.frf"},
        {"other.frf", 2, ""},
    };
    // Saving does not create folders, so this one has to exist beforehand.
    fs::create_directories(folder.path() / "dotted.name");
    for (const Case& c : cases) {
        dialogs.clear();
        dialogs.answer(FileChoice{true, (folder.path() / c.chosen).string(), c.filterIndex});
        const SaveOutcome outcome = save(*host, false, true);
        EXPECT_EQ(outcome.name, "Untitled"); // the page editor's save leaves both unchanged
        // The flag stays true even for the case that writes nothing, so it does not tell whether a
        // file was made.
        EXPECT_TRUE(outcome.saved);
        ASSERT_EQ(dialogs.records().size(), 1u);
        const auto& request = dialogs.records()[0].file;
        EXPECT_EQ(request.filter, "报表文件 (*.frf)|*.frf|");
        EXPECT_EQ(request.filterIndex, 1);
        EXPECT_FALSE(request.confirmOverwrite);
        if (c.written.empty()) {
            EXPECT_FALSE(fs::exists(folder.path() / c.chosen)) << c.chosen;
            continue;
        }
        EXPECT_EQ(testsupport::readFile(folder.path() / c.written), templateBytes("one page"))
            << c.chosen;
        // The name as typed must not exist either, which rules out a second copy beside the .frf
        // file.
        EXPECT_FALSE(fs::exists(folder.path() / c.chosen)) << c.chosen;
    }
    // Cancelled: nothing is written, the row is untouched.
    dialogs.clear();
    save(*host, false, true);
    // The host has "m" and "n" selected all along, yet none of the page editor's saves may create
    // that row.
    EXPECT_THAT(database.rows(), IsEmpty());
}

TEST_F(DesignerSaveTest, AFailedSaveToAFileReachesTheDesigner) {
    auto host = openHost("m", "n");
    dialogs.answer(FileChoice{true, (folder.path() / "missing" / "page.frf").string(), 1});
    std::string name = "Untitled";
    bool saved = true;
    // A failed file save is thrown through the event to the designer, whereas a failed save into
    // the row shows a message and clears the saved flag.
    EXPECT_THROW(host->frDesigner1.raiseSaveReport(host->frReport1, name, true, saved, false),
                 std::exception);
}

// Only a dot after the last slash starts an extension, so "/a.d/b" gains one instead of being cut.
// A lone trailing dot counts as an extension and is replaced, as is ".FRF" in capitals. An empty
// name yields just ".frf".
TEST(ChangeFileExtTest, ReplacesOrAddsTheExtensionOfTheFileName) {
    EXPECT_EQ(dorvik::changeFileExt("/a/b.txt", ".frf"), "/a/b.frf");
    EXPECT_EQ(dorvik::changeFileExt("/a/b", ".frf"), "/a/b.frf");
    EXPECT_EQ(dorvik::changeFileExt("/a.d/b", ".frf"), "/a.d/b.frf");
    EXPECT_EQ(dorvik::changeFileExt("b.", ".frf"), "b.frf");
    EXPECT_EQ(dorvik::changeFileExt("b.FRF", ".frf"), "b.frf");
    EXPECT_EQ(dorvik::changeFileExt("", ".frf"), ".frf");
}

} // namespace
} // namespace reportsvc_test
