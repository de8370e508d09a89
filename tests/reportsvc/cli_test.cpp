// The `dorvik` command-line host, run as a program on real database files.
#include "engine/core/prepared.h"
#include "engine/core/report.h"
#include "engine/core/template_format.h"
#include "engine/ui/designer/expression_check.h"
#include "tests/reportsvc/reportsvc_fixture.h"
#include "tests/reportsvc/run_process.h"
#include "tests/support/loopback_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace reportsvc_test {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// How often `part` occurs in `text`.
std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search goes on one character after the last hit, so overlapping occurrences count: "aa"
    // occurs twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Gives a test its own folder with a keyed database, two payments and the template fin/voucher,
// then runs the program on them as a child process. Arguments are put together from
// databaseOptions() and with(); dorvik() puts the program in front, and run() blanks the
// environment variables that could change the outcome. A test then judges the exit status, the two
// output streams and the files left in the folder.
class DorvikCliTest : public ::testing::Test {
protected:
    DorvikCliTest() : database(folder.path() / "tavuzen.mdb") {
        // The file ends with a line break that is not part of the password. The program has to
        // drop it, or the tests that use databaseOptions() could not open the database.
        passwordFile = folder.write("password", std::string(kPassword) + "\n");
        // Later tests expect this row as "FK-0001 壹仟贰佰叁拾肆元伍角陆分 Mar.5,2024", and two payments as
        // two pages, so a change to these rows changes their expected texts.
        database.addPayment("FK-0001", "上海华东物资", 1234.56, "2024-03-05");
        database.addPayment("FK-0002", "北京远航", 98000, "2024-12-25");
        database.addRow("fin", "voucher",
                        templateBytes("[DSREPORT.\"voucher_no\"] [MoneyToCn(DSREPORT.\"amount\")] "
                                      "[DateToEn('mmm.dd,yyyy', DSREPORT.\"paydate\")]"));
    }

    // No display and no password in the environment unless a case sets them.
    ProcessResult dorvik(std::vector<std::string> arguments,
                         std::map<std::string, std::string> environment = {}) {
        // The command's first element is the program to run, so the path goes before the
        // arguments.
        arguments.insert(arguments.begin(), DORVIK_PROGRAM);
        return run(arguments, std::move(environment));
    }
    // The same with the stack of the process limited to 1 MiB (ulimit -s 1024).
    ProcessResult dorvikOnSmallStack(std::vector<std::string> arguments) {
        // After the script, sh takes the next argument as $0 and the rest as "$@", so the program
        // path lands in $0 and its arguments arrive unsplit, spaces and brackets included. exec
        // keeps the lowered limit, and && stops the run if the limit cannot be set.
        arguments.insert(arguments.begin(),
                         {"/bin/sh", "-c", "ulimit -s 1024 && exec \"$0\" \"$@\"", DORVIK_PROGRAM});
        return run(arguments, {});
    }
    ProcessResult run(const std::vector<std::string>& command,
                      std::map<std::string, std::string> environment) {
        // emplace leaves a name alone that is already in the map, so a value given by the test
        // wins. The other names are passed as empty, which keeps a display or password of the
        // surrounding session out of the run.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DORVIK_PASSWORD",
                                 "DORVIK_DIALOGS_LOG", "DORVIK_SIGN_PASSWORD"})
            environment.emplace(name, "");
        return runProcess(command, environment);
    }
    // Holds options without a command word, so callers put the command in front and file names or
    // further options behind. The module is fixed to "fin"; a name without a stored row, such as
    // "none", gives the missing-template case.
    std::vector<std::string> databaseOptions(const std::string& name = "voucher") {
        return {"--db", database.path().string(), "--module",           "fin", "--name",
                name,   "--password-file",        passwordFile.string()};
    }
    // head is taken by value, so a caller's vector stays as it was and can be extended again for
    // the next run, as the loops over formats do.
    std::vector<std::string> with(std::vector<std::string> head,
                                  const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    }

    // A signing key made by the openssl program (RSA 2048, self-signed, "Ledger Office"):
    // signer.p12 in the test's folder, password "s3cret".
    std::string makeSigningKey() {
        const std::string keys = folder.path().string();
        // The order matters: the first command writes key.pem and cert.pem, and the second packs
        // them into the .p12 file.
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048",
                                       "-nodes", "-keyout", keys + "/key.pem", "-out",
                                       keys + "/cert.pem", "-days", "30", "-subj",
                                       "/CN=Ledger Office/O=Tavora"},
              {"/usr/bin/openssl", "pkcs12", "-export", "-inkey", keys + "/key.pem", "-in",
               keys + "/cert.pem", "-out", keys + "/signer.p12", "-passout", "pass:s3cret"}}) {
            ProcessResult made = runProcess(command);
            // ASSERT_EQ needs a function that returns void, so a failure here is just recorded and
            // the path is returned anyway. Callers stop themselves with
            // ASSERT_FALSE(HasFailure()).
            EXPECT_EQ(made.exitCode, 0) << made.err;
        }
        return keys + "/signer.p12";
    }

    // Declared before database, because members are initialised in this order and the database's
    // path is built from folder.path(). In the same way the folder is destroyed after the
    // database.
    testsupport::TempFolder folder;
    TemplateDatabase database;
    fs::path passwordFile;
};

// The help must name both ways of giving the password, the file and the environment variable, next
// to the render command.
TEST_F(DorvikCliTest, HelpAndVersion) {
    ProcessResult help = dorvik({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.out, AllOf(HasSubstr("dorvik render"), HasSubstr("--password-file"),
                                HasSubstr("DORVIK_PASSWORD")));
    ProcessResult version = dorvik({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_THAT(version.out, StartsWith("dorvik "));
}

// Status 2 marks a command line that is refused as such, while status 1, tested further down,
// marks a run that failed. These cases name no usable password or stored template, so a check made
// too late would show as status 1 with another message.
TEST_F(DorvikCliTest, CommandLinesThatCannotRunAreRefusedWithStatusTwo) {
    const std::string db = database.path().string();
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{}, "no command"},
        {{"print"}, "unknown command 'print'"},
        {{"export", "--db", db, "--module", "m", "--name", "n", "--password", "x", "out"},
         "never taken from the command line"},
        {{"export", "--db", db, "--module", "m", "out"}, "missing option --name"},
        {{"export", "--db", db, "--module", "m", "--name", "n"}, "exactly one TEMPLATE_FILE"},
        {{"export", "--db", db, "--module", "m", "--name", "n", "a", "b"}, "exactly one"},
        {{"render", "--db", db, "--module", "m", "--name", "n", "--sql", "S", "--format", "pdf"},
         "missing option --output"},
        {{"eval"}, "exactly one EXPR"},
        {{"eval", "--db", db, "1"}, "takes no option --db"},
        {{"import", "--db"}, "needs a value"},
        {{"import", "--db", "a", "--db", "b"}, "given twice"},
    };
    for (const Case& c : cases) {
        ProcessResult result = dorvik(c.arguments);
        EXPECT_EQ(result.exitCode, 2) << c.message;
        // A part of the message is enough, so its surrounding wording may change without touching
        // the table.
        EXPECT_THAT(result.err, HasSubstr(c.message));
        EXPECT_THAT(result.err, Not(HasSubstr("secret")));
    }
}

TEST_F(DorvikCliTest, ImportAndExportGoThroughTheLibrary) {
    // The title and the report name are not ASCII, so the arguments and the stored bytes have to
    // carry UTF-8 unchanged from import to export.
    const std::string bytes = templateBytes("[MoneyToEn(1)]", "导入");
    const fs::path in = folder.write("in.frf", bytes);
    ProcessResult imported = dorvik(with({"import"}, with(databaseOptions("新"), {in.string()})));
    EXPECT_EQ(imported.exitCode, 0) << imported.err;
    EXPECT_THAT(imported.err, IsEmpty());

    // The target exists already. Comparing the whole content afterwards shows that export replaces
    // it, with nothing appended and no old tail left.
    const fs::path out = folder.write("out.frf", "old content that is longer");
    ProcessResult exported = dorvik(with({"export"}, with(databaseOptions("新"), {out.string()})));
    EXPECT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_EQ(testsupport::readFile(out), bytes);
}

TEST_F(DorvikCliTest, ThePasswordComesFromTheEnvironmentWhenNoFileIsGiven) {
    const fs::path out = folder.path() / "out.frf";
    // Built by hand because databaseOptions() would add --password-file, and this run has to do
    // with the environment alone.
    std::vector<std::string> arguments = {"export",   "--db",      database.path().string(),
                                          "--module", "fin",       "--name",
                                          "voucher",  out.string()};
    EXPECT_EQ(dorvik(arguments, {{"DORVIK_PASSWORD", kPassword}}).exitCode, 0);
    EXPECT_TRUE(fs::exists(out));
}

TEST_F(DorvikCliTest, FailuresOfTheLibraryBecomeStatusOneWithTheirMessages) {
    // The target holds known text before the failing exports, so one that truncates or replaces it
    // before it has the template is noticed.
    const fs::path out = folder.write("kept.frf", "kept");
    ProcessResult missing = dorvik(with({"export"}, with(databaseOptions("none"), {out.string()})));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_THAT(missing.err, HasSubstr("no template stored for module 'fin', report 'none'"));
    EXPECT_EQ(testsupport::readFile(out), "kept");

    // This password is wrong but well formed, so the failure comes from the database and not from
    // reading the option. The message is searched for it without the line break.
    const fs::path wrongPassword = folder.write("wrong", "Wrong'Pass\n");
    ProcessResult wrong =
        dorvik({"export", "--db", database.path().string(), "--module", "fin", "--name", "voucher",
                "--password-file", wrongPassword.string(), out.string()});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_THAT(wrong.err, HasSubstr("file is encrypted or is not a database"));
    EXPECT_THAT(wrong.err, HasSubstr("导出模板出错!"));
    EXPECT_THAT(wrong.err, Not(HasSubstr("Wrong'Pass")));
    EXPECT_EQ(testsupport::readFile(out), "kept");

    ProcessResult badFile = dorvik(
        with({"import"}, with(databaseOptions(), {(folder.path() / "missing.frf").string()})));
    EXPECT_EQ(badFile.exitCode, 1);
    // The caption and the library's reason stand in one line without a space between them, and the
    // test pins that joined form.
    EXPECT_THAT(badFile.err, HasSubstr("导入模板出错!Cannot open file"));
    // No leftovers beside the output.
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_THAT(entry.path().filename().string(), Not(StartsWith(".dorvik-export")));
}

// Copies of a library whose loading leaves a marker file, planted under the names of the
// libraries that `dorvik` loads at run time, in the folder it runs in. It is run there on a
// server that refuses the connection (so libpq is loaded and tried) and on the file.
TEST_F(DorvikCliTest, LibrariesPlantedInTheWorkingFolderAreNeverLoaded) {
    const fs::path work = folder.path() / "work";
    fs::create_directory(work);
    // One library is copied under three names, so the single marker file tells of a load through
    // whichever name was used.
    for (const char* name : {"libpq.so.5", "libdorvik.so.1", "libsqlcipher.so.0"})
        fs::copy_file(PLANTED_LIBRARY_PATH, work / name);
    const fs::path marker = work / "planted-library-loaded";
    auto inWork = [&](std::vector<std::string> arguments) {
        // Here $0 is the work folder and "$@" the program with its arguments. After cd the program
        // has the planted copies in its current folder, and a relative output such as out.csv ends
        // up there too.
        arguments.insert(arguments.begin(), {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"",
                                             work.string(), DORVIK_PROGRAM});
        // "k" is not the key of the database. The export from the file therefore gets as far as
        // trying to decrypt it and fails there, which is the text its case expects.
        return run(arguments, {{"DORVIK_PASSWORD", "k"}});
    };

    // The marker shows a load: the copy, preloaded by name, leaves it.
    ASSERT_EQ(runProcess({"/bin/sh", "-c", "cd \"$0\" && LD_PRELOAD=./libpq.so.5 /bin/true",
                          work.string()})
                  .exitCode,
              0);
    // This is the control. If a loaded copy left no marker, the cases below would pass without
    // proving anything, so the test stops here.
    ASSERT_TRUE(fs::exists(marker));
    // Cleared, so that a marker found later comes from a run of the program.
    fs::remove(marker);

    // The port is a free one, so nothing listens there and the attempt ends at once in "Connection
    // refused".
    const std::string server =
        "postgresql://tavora@127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()) +
        "/reports";
    const std::vector<std::string> renderOptions = {"--module", "fin",      "--name",   "voucher",
                                                    "--sql",    "SELECT 1", "--format", "csv",
                                                    "--output", "out.csv"};
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        // The text shows that the run got as far as using the database library. An earlier
        // failure, for instance over an option, would leave no marker either and would look like a
        // pass.
        const char* expected; // in the error text
    } cases[] = {
        {"render from a server", with({"render", "--db", server}, renderOptions),
         "Connection refused"},
        {"export from a server",
         {"export", "--db", server, "--module", "fin", "--name", "voucher", "out.frf"},
         "Connection refused"},
        {"export from a file",
         {"export", "--db", database.path().string(), "--module", "fin", "--name", "voucher",
          "out.frf"},
         "file is encrypted or is not a database"},
    };
    for (const auto& c : cases) {
        const ProcessResult result = inWork(c.arguments);
        EXPECT_EQ(result.exitCode, 1) << c.what << ": " << result.err;
        EXPECT_THAT(result.err, HasSubstr(c.expected)) << c.what;
        EXPECT_FALSE(fs::exists(marker)) << c.what << ": a planted library was loaded";
        // Removed again so that one failing case does not make the next ones fail; remove() does
        // not mind a missing file.
        fs::remove(marker);
    }
}

TEST_F(DorvikCliTest, RenderWritesEveryFormat) {
    // ORDER BY 1 sorts by the first column of the result, which keeps the order of the pages the
    // same in each format.
    const std::vector<std::string> render =
        with({"render"}, with(databaseOptions(), {"--sql", "SELECT * FROM payments ORDER BY 1"}));
    for (const char* format : {"pdf", "txt", "csv", "htm", "html", "rtf", "xml", "xlsx", "prn",
                               "bmp", "jpg", "tif", "frp"}) {
        // The format's name doubles as the file extension, so the runs do not overwrite each other
        // and the files can be read again below the loop.
        const fs::path out = folder.path() / (std::string("report.") + format);
        ProcessResult result = dorvik(with(render, {"--format", format, "--output", out.string()}));
        EXPECT_EQ(result.exitCode, 0) << format << ": " << result.err;
        EXPECT_TRUE(fs::exists(out)) << format;
        EXPECT_GT(fs::file_size(out), 0u) << format;
        // Formats of rows say how many rows the file holds; the others count pages.
        const std::string text = testsupport::readFile(out);
        // One side has to be a std::string: comparing two char pointers would compare addresses,
        // not texts. A csv row ends in one line break, so counting these gives the number the
        // program should report.
        if (format == std::string("csv"))
            EXPECT_THAT(result.out, HasSubstr(std::to_string(countOf(text, "\n")) +
                                              " rows written to " + out.string() + " (2 pages)"));
        else if (format == std::string("htm"))
            EXPECT_THAT(result.out, HasSubstr(std::to_string(countOf(text, "<tr>")) +
                                              " rows written to " + out.string() + " (2 pages)"));
        else
            EXPECT_THAT(result.out, HasSubstr("2 pages written to " + out.string())) << format;
    }
    EXPECT_THAT(testsupport::readFile(folder.path() / "report.pdf"), StartsWith("%PDF"));
    // Both rows are checked with the amount in Chinese capitals and the English date, so the
    // functions in the template have run on each payment's own values.
    EXPECT_THAT(testsupport::readFile(folder.path() / "report.csv"),
                AllOf(HasSubstr("FK-0001 壹仟贰佰叁拾肆元伍角陆分 Mar.5,2024"),
                      HasSubstr("FK-0002 玖万捌仟元整 Dec.25,2024")));
    // The prepared form is read back through the engine, which proves that the file is complete
    // and not merely non-empty. The report carries the name it is stored under.
    engine::PreparedReport prepared = engine::readPreparedReportFile(folder.path() / "report.frp");
    EXPECT_EQ(prepared.reportName, "voucher");
    EXPECT_EQ(prepared.pages.size(), 2u);
}

// A detail band's query runs on the program's connection for each payment, with the payment's
// voucher number bound: many, one and no lines.
TEST_F(DorvikCliTest, RenderRunsDetailQueriesWithTheMasterRowsFields) {
    // This payment gets no lines, so the detail query also returns an empty result once. The quote
    // in the payee would break an SQL text that was put together from values.
    database.addPayment("FK-0003", "O'Neil", 5, "2024-12-26");
    database.execute("CREATE TABLE lines (voucher_no TEXT, item TEXT, price REAL)");
    // The first element names std::tuple so that the loop can deduce the element type; the braced
    // ones after it are converted to that type.
    for (const auto& [voucher, item, price] :
         {std::tuple{"FK-0001", "纸", 1.5}, {"FK-0001", "笔", 2.25}, {"FK-0002", "桌", 300.0}})
        database.execute("INSERT INTO lines VALUES (?, ?, ?)", {voucher, item, price});
    database.addRow("fin", "lines",
                    masterDetailTemplateBytes("SELECT item, price FROM lines "
                                              "WHERE voucher_no = :voucher_no ORDER BY item"));
    const fs::path out = folder.path() / "lines.csv";
    ProcessResult result =
        dorvik(with({"render"}, with(databaseOptions("lines"),
                                     {"--sql", "SELECT * FROM payments ORDER BY voucher_no",
                                      "--format", "csv", "--output", out.string()})));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The counter after # starts again for each payment. 笔 comes before 纸 although it was inserted
    // later, because the query sorts by item. FK-0003 appears without lines, and the summary
    // counts the 3 payments, not the 3 lines.
    EXPECT_EQ(testsupport::readFile(out),
              "FK-0001\r\n- 笔 2.25 #1\r\n- 纸 1.5 #2\r\nFK-0002\r\n- 桌 300 #1\r\n"
              "FK-0003\r\n3 payments\r\n");
}

// A template written by hand as engine/README.md shows it: the detail band reads its columns by
// bare name (its `amount` shadows the payment's), the master's where it has none, and the
// summary totals the lines. A hostile payee stays a bound value of the detail query (its field
// is quoted in the csv for the delimiter ";" it holds).
TEST_F(DorvikCliTest, RenderReadsDetailColumnsByBareNameAndTotalsThem) {
    const std::string hostile = "x'); DROP TABLE lines; --";
    // The payment's amount is 5 and its line's is 4, so "- 墨 4" in the output shows that the
    // detail's column wins over the master's column of the same name.
    database.addPayment("FK-0003", hostile, 5, "2024-12-26");
    database.execute("CREATE TABLE lines (voucher_no TEXT, payee TEXT, item TEXT, amount REAL)");
    // The line for FK-0002 has a payee other than that payment's, so the detail query, which
    // compares both fields, leaves it out. c_str() is needed because the first element fixes the
    // type of the payee to const char*.
    for (const auto& [voucher, payee, item, amount] :
         {std::tuple{"FK-0001", "上海华东物资", "纸", 1.5},
          {"FK-0001", "上海华东物资", "笔", 2.25},
          {"FK-0002", "someone else", "桌", 300.0},
          {"FK-0003", hostile.c_str(), "墨", 4.0}})
        database.execute("INSERT INTO lines VALUES (?, ?, ?, ?)", {voucher, payee, item, amount});
    database.addRow("fin", "bare", R"({
  "format": "tavora-report", "version": 2, "name": "Payments with lines",
  "pages": [ { "bands": [
    { "kind": "masterData", "name": "Payment", "height": 8, "objects": [
      { "kind": "text", "x": 10, "width": 150, "height": 8, "text": "[voucher_no] [payee]" } ] },
    { "kind": "detailData", "name": "Lines", "height": 8,
      "query": "SELECT item, amount FROM lines WHERE voucher_no = :voucher_no AND payee = :payee ORDER BY item",
      "objects": [
      { "kind": "text", "x": 10, "width": 150, "height": 8, "text": "- [item] [amount] of [voucher_no]" } ] },
    { "kind": "reportSummary", "name": "Summary", "height": 8, "objects": [
      { "kind": "text", "x": 10, "width": 150, "height": 8,
        "text": "[SUM(Lines.\"amount\")] in [COUNT(Lines.item)] lines of [COUNT()] payments" } ] }
  ] } ]
}
)");
    const fs::path out = folder.path() / "bare.csv";
    ProcessResult result =
        dorvik(with({"render"}, with(databaseOptions("bare"),
                                     {"--sql", "SELECT * FROM payments ORDER BY voucher_no",
                                      "--format", "csv", "--output", out.string()})));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The total is 1.5 + 2.25 + 4 = 7.75 over 3 lines. The 300 of FK-0002 belongs to another payee
    // and must not be in it, while COUNT() without an argument gives the 3 payments.
    EXPECT_EQ(testsupport::readFile(out), "FK-0001 上海华东物资\r\n- 笔 2.25 of FK-0001\r\n"
                                          "- 纸 1.5 of FK-0001\r\nFK-0002 北京远航\r\n"
                                          "\"FK-0003 " +
                                              hostile +
                                              "\"\r\n- 墨 4 of FK-0003\r\n"
                                              "7.75 in 3 lines of 3 payments\r\n");
    // The same report in every other format; the text formats show the same totals.
    for (const char* format :
         {"pdf", "txt", "htm", "html", "rtf", "xml", "xlsx", "prn", "frp", "bmp", "jpg", "tif"}) {
        const fs::path file = folder.path() / (std::string("bare.") + format);
        ProcessResult rendered =
            dorvik(with({"render"}, with(databaseOptions("bare"),
                                         {"--sql", "SELECT * FROM payments ORDER BY voucher_no",
                                          "--format", format, "--output", file.string()})));
        EXPECT_EQ(rendered.exitCode, 0) << format << ": " << rendered.err;
        // file_size throws when the file is missing. Asking exists first turns that into a plain
        // failure, and the loop goes on to the next format.
        EXPECT_GT(fs::exists(file) ? fs::file_size(file) : 0, 0u) << format;
    }
    for (const char* format : {"txt", "htm", "xml"})
        EXPECT_THAT(testsupport::readFile(folder.path() / (std::string("bare.") + format)),
                    HasSubstr("7.75 in 3 lines of 3 payments"))
            << format;
    // The table is still there.
    database.execute("INSERT INTO lines VALUES ('FK-0004', 'p', 'i', 1)");
}

// A band that stretches measures its texts with the fonts, in formats of texts too.
TEST_F(DorvikCliTest, RenderMeasuresStretchingBandsInEveryFormat) {
    engine::Template report;
    engine::Page page;
    engine::Band band;
    band.stretch = true;
    band.height = 5;
    engine::TextObject text;
    // The 300 x's have no space between them, so the line must be broken inside the word to fit
    // the narrow box, and the text needs far more than the designed height of 5.
    text.text = "[DSREPORT.\"payee\"] " + std::string(300, 'x') + " end";
    band.objects.push_back(engine::ReportObject{"Long", {10, 0, 40, 5}, text});
    page.bands.push_back(band);
    report.pages.push_back(page);
    database.addRow("fin", "stretch", engine::writeTemplate(report));
    for (const char* format : {"csv", "txt", "frp"}) {
        const fs::path out = folder.path() / (std::string("stretch.") + format);
        ProcessResult result =
            dorvik(with({"render"}, with(databaseOptions("stretch"),
                                         {"--sql", "SELECT * FROM payments", "--format", format,
                                          "--output", out.string()})));
        EXPECT_EQ(result.exitCode, 0) << format << ": " << result.err;
    }
    // Each payment's band grew to hold its wrapped text: the second starts below the first's end.
    engine::PreparedReport prepared = engine::readPreparedReportFile(folder.path() / "stretch.frp");
    // Both payments must be on one page, one object for each, or the comparison of their positions
    // below would mean nothing. ASSERT also guards the indexing.
    ASSERT_EQ(prepared.pages.size(), 1u);
    ASSERT_EQ(prepared.pages[0].objects.size(), 2u);
    const engine::Rect first = prepared.pages[0].objects[0].rect;
    // More than twice the designed height of 5, so a band that kept its size or grew by a trifle
    // fails.
    EXPECT_GT(first.height, 10);
    // The small tolerance allows for rounding when the positions are added up as floating-point
    // numbers.
    EXPECT_GE(prepared.pages[0].objects[1].rect.y, first.y + first.height - 1e-9);
}

// Each case is valid up to the step it tests. "SELECT 1 AS other", for instance, opens without
// trouble but lacks the voucher_no column that the template reads, so the failure belongs to
// preparing the report.
TEST_F(DorvikCliTest, RenderFailuresSayWhichStepFailed) {
    struct Case {
        std::string name, sql, format;
        const char* message;
    } cases[] = {
        {"voucher", "SELECT * FROM payments", "doc", "unknown format 'doc'"},
        {"none", "SELECT * FROM payments", "csv", "no template stored"},
        {"voucher", "SELECT * FROM nowhere", "csv", "the data query cannot be opened"},
        {"voucher", "", "csv", "the data query cannot be opened"},
        {"voucher", "SELECT 1 AS other", "csv", "cannot be prepared"},
    };
    for (const Case& c : cases) {
        ProcessResult result =
            dorvik(with({"render"}, with(databaseOptions(c.name),
                                         {"--sql", c.sql, "--format", c.format, "--output",
                                          (folder.path() / "x").string()})));
        EXPECT_EQ(result.exitCode, 1) << c.message;
        EXPECT_THAT(result.err, HasSubstr(c.message));
    }
    // This command line names no password file, and run() leaves DORVIK_PASSWORD empty, so the
    // keyed database cannot be opened.
    ProcessResult wrong = dorvik({"render", "--db", database.path().string(), "--module", "fin",
                                  "--name", "voucher", "--sql", "SELECT 1", "--format", "csv",
                                  "--output", (folder.path() / "x").string()});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_THAT(wrong.err, HasSubstr("the database cannot be opened"));
    // The six failing runs share this output path, so one check at the end covers them together.
    EXPECT_FALSE(fs::exists(folder.path() / "x"));
}

// One mistake reads the same wherever it is met: what the designer says of it (its check before
// a save, the error of opening a file) is what `dorvik` writes on standard error.
TEST_F(DorvikCliTest, AMistakeReadsTheSameInTheDesignerAndOnTheCommandLine) {
    const engine::Report designed; // the designer's: its variables are what bare names may be
    // The lambda refers to `designed`, which therefore has to be declared before `known` and
    // outlive it. The columns listed are those of the payments table, so both sides judge a name
    // against the same set.
    const engine::ui::KnownColumns known{
        "DSREPORT", {"voucher_no", "payee", "amount", "paydate"}, {}, [&](std::string_view name) {
            return designed.hasVariable(name);
        }};
    // The name serves as the trace label and as the report's stored name, so it has to differ from
    // case to case.
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"unknown-column", "Paid: [DSREPORT.\"debit\"]"},
        {"unknown-name", "Paid: [debit]"},
        {"syntax-error", "Paid: [amount +]"},
        {"unclosed-part", "Paid: [amount"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same template object goes through the designer's check and, stored in the database,
        // through the program, so a difference in the messages cannot come from a difference in
        // the input.
        const engine::Template report = textTemplate(c.text);
        const auto problems = engine::ui::findExpressionProblems(report, known);
        // problems[0] is read below, so the test must stop when the check finds nothing. Exactly
        // one is expected because each text holds one mistake.
        ASSERT_EQ(problems.size(), 1u);
        database.addRow("fin", c.name, engine::writeTemplate(report));
        ProcessResult result =
            dorvik(with({"render"}, with(databaseOptions(c.name),
                                         {"--sql", "SELECT * FROM payments", "--format", "csv",
                                          "--output", (folder.path() / "x.csv").string()})));
        EXPECT_EQ(result.exitCode, 1);
        // The place has to appear as well as the message, so the command line tells which object
        // is wrong, not just what is wrong with it.
        EXPECT_THAT(result.err,
                    AllOf(HasSubstr(problems[0].place), HasSubstr(problems[0].message)));
    }

    // A template file that is not there: what the designer's Open shows, and `dorvik import`.
    const fs::path missing = folder.path() / "missing.frf";
    std::string opened;
    try {
        engine::Report().loadFromFile(missing);
    } catch (const std::exception& error) {
        opened = error.what();
    }
    // Pins the exact text. It also fails when loadFromFile does not throw, since `opened` is then
    // still empty, and an empty text would satisfy the HasSubstr below.
    EXPECT_EQ(opened, "Cannot open file \"" + missing.string() + "\". No such file or directory");
    ProcessResult imported =
        dorvik(with({"import"}, with(databaseOptions("new"), {missing.string()})));
    EXPECT_EQ(imported.exitCode, 1);
    EXPECT_THAT(imported.err, HasSubstr(opened));
}

TEST_F(DorvikCliTest, RenderWritesSignedArchivePdfsWithThePasswordFromAFileOrTheEnvironment) {
    const std::string key = makeSigningKey();
    // makeSigningKey() only records its failures, and without the key file the runs below would
    // fail for a misleading reason.
    ASSERT_FALSE(HasFailure());
    const fs::path signPassword = folder.write("sign-password", "s3cret\n");
    // Leaves out the source of the password and the output file, which each run adds for itself.
    const std::vector<std::string> render =
        with({"render"}, with(databaseOptions(), {"--sql", "SELECT * FROM payments ORDER BY 1",
                                                  "--format", "pdf", "--pdf-a", "--sign", key}));
    const fs::path fromFile = folder.path() / "from-file.pdf";
    // The file's content ends with a line break and the environment's value does not; both have to
    // unlock the same key.
    ProcessResult result = dorvik(with(
        render, {"--sign-password-file", signPassword.string(), "--output", fromFile.string()}));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const fs::path fromEnvironment = folder.path() / "from-environment.pdf";
    result = dorvik(with(render, {"--output", fromEnvironment.string()}),
                    {{"DORVIK_SIGN_PASSWORD", "s3cret"}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    for (const fs::path& out : {fromFile, fromEnvironment}) {
        // Signature and metadata are read by separate programs, so the engine is not judged by its
        // own reader. "Ledger Office" is the name in the certificate made above.
        ProcessResult signature = runProcess({"/usr/bin/pdfsig", out.string()});
        EXPECT_THAT(signature.out,
                    AllOf(HasSubstr("Signature is Valid"), HasSubstr("Ledger Office")));
        ProcessResult meta = runProcess({"/usr/bin/pdfinfo", "-meta", out.string()});
        EXPECT_THAT(meta.out, HasSubstr("<pdfaid:part>2</pdfaid:part>"));
        // PDF/A implies tags; the template's language (the default) is the document's.
        ProcessResult info = runProcess({"/usr/bin/pdfinfo", out.string()});
        EXPECT_THAT(info.out, testing::ContainsRegex("Tagged: +yes"));
        // The catalog is in a compressed object stream: read back with pikepdf.
        ProcessResult language = runProcess(
            {"/usr/bin/python3", "-c",
             "import sys, pikepdf; print(pikepdf.open(sys.argv[1]).Root.Lang)", out.string()});
        EXPECT_EQ(language.out, "zh-CN\n") << language.err;
    }
    // Two separate runs have to give the same bytes, signature included. A clock reading or a
    // random identifier written into the file would break this.
    EXPECT_EQ(testsupport::readFile(fromFile), testsupport::readFile(fromEnvironment));

    // A wrong password fails with its reason and writes nothing.
    const fs::path refused = folder.path() / "refused.pdf";
    result =
        dorvik(with(render, {"--output", refused.string()}), {{"DORVIK_SIGN_PASSWORD", "wrong"}});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, AllOf(HasSubstr("wrong password"), Not(HasSubstr("s3cret"))));
    // The key is refused without leaving an output file, so a caller cannot take an unsigned or
    // partial PDF for a finished one.
    EXPECT_FALSE(fs::exists(refused));
    // PDF options belong to PDF; the password never comes from the command line.
    result = dorvik(with(
        {"render"}, with(databaseOptions(), {"--sql", "SELECT * FROM payments", "--format", "csv",
                                             "--pdf-a", "--output", refused.string()})));
    // Status 1, not 2: the options are known and well formed, but they do not go with the format
    // csv.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr("options of the format pdf"));
    EXPECT_FALSE(fs::exists(refused));
    // Both options are written with a value after "=", which is refused as a command line. The
    // message must not repeat that value, since it may be the password.
    for (const char* option : {"--sign-password=s3cret", "--pdf-a=yes"}) {
        result = dorvik(with(render, {option, "--output", refused.string()}));
        EXPECT_EQ(result.exitCode, 2) << option;
        EXPECT_THAT(result.err, Not(HasSubstr("s3cret")));
    }
}

// The payment voucher sample, a page for each of a dozen payments, signed as an archive (and
// so tagged): a valid signature over the whole file, both sets of rules a program can check,
// a clean file, and each voucher's texts in the structure tree in reading order.
TEST_F(DorvikCliTest, TheVoucherSampleSignedAsAnArchiveKeepsEveryRule) {
    const std::string key = makeSigningKey();
    ASSERT_FALSE(HasFailure());
    // Together with the fixture's two payments this makes 12. The zero is added below 10, giving
    // FK-0009 and then FK-0010, so sorting the numbers as text keeps them in counting order.
    for (int i = 3; i <= 12; ++i)
        database.addPayment("FK-00" + std::string(i < 10 ? "0" : "") + std::to_string(i),
                            "收款单位 " + std::to_string(i), 100.0 * i, "2024-03-05");
    database.addRow("fin", "sample", testsupport::readFile(PAYMENT_VOUCHER_SAMPLE));
    const fs::path out = folder.path() / "vouchers.pdf";
    // The query computes a purpose column from the voucher number and picks the remaining columns
    // by name, so the sample gets its fields without a change to the payments table.
    ProcessResult result = dorvik(
        with({"render"},
             with(databaseOptions("sample"),
                  {"--sql",
                   "SELECT voucher_no, payee, 'Purpose ' || voucher_no AS purpose, amount, "
                   "paydate FROM payments ORDER BY voucher_no",
                   "--format", "pdf", "--pdf-a", "--sign", key, "--sign-password-file",
                   folder.write("sign-password", "s3cret").string(), "--output", out.string()})));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("12 pages"));

    // "Total document signed" means that the signature covers the whole file, so nothing was
    // appended after signing.
    EXPECT_THAT(runProcess({"/usr/bin/pdfsig", out.string()}).out,
                AllOf(HasSubstr("Signature is Valid"), HasSubstr("Total document signed")));
    ProcessResult rules =
        runProcess({"/usr/bin/python3", PDF_RULES_CHECKER, "--archive", "--tagged", out.string()});
    EXPECT_EQ(rules.exitCode, 0) << rules.out << rules.err;
    // qpdf uses a status of its own for mere warnings, so 0 also rules these out.
    ProcessResult qpdf = runProcess({"/usr/bin/qpdf", "--check", out.string()});
    EXPECT_EQ(qpdf.exitCode, 0) << qpdf.out << qpdf.err;
    // Each voucher's number, then its payee, before the next voucher's.
    const std::string tree = runProcess({"/usr/bin/pdfinfo", "-struct-text", out.string()}).out;
    // `at` only moves forward. Each search starts at the previous hit, so a text that stands
    // earlier in the tree than it should is not found and the test stops with the tree printed.
    std::size_t at = 0;
    for (int i = 1; i <= 12; ++i) {
        SCOPED_TRACE(i);
        const std::string number = "FK-00" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        at = tree.find(number, at);
        ASSERT_NE(at, std::string::npos) << tree;
        // The first two payments come from the fixture's constructor and have names of their own;
        // the others follow the pattern of the loop above.
        const std::string payee = i == 1   ? "上海华东物资"
                                  : i == 2 ? "北京远航"
                                           : "收款单位 " + std::to_string(i);
        at = tree.find(payee, at);
        ASSERT_NE(at, std::string::npos) << tree;
    }
}

TEST_F(DorvikCliTest, EvalPrintsTheValueOfAnExpression) {
    // "moneytoen" is written in lower case because function names are matched without regard to
    // case. The values include the line break that ends the output, so the comparison covers all
    // that is printed.
    struct Case {
        const char* expression;
        const char* value;
    } cases[] = {
        {"MoneyToCn(1234.56)", "壹仟贰佰叁拾肆元伍角陆分\n"},
        {"moneytoen(100)", "One Hundred  Only\n"},
        {"NumberToEn(12.34)", "Twelve And Cents Thirty-Four\n"},
        {"DateToEn('mmm.dd,yyyy', #2024-03-05#)", "Mar.5,2024\n"},
        {"1 + 2", "3\n"},
    };
    for (const Case& c : cases) {
        ProcessResult result = dorvik({"eval", c.expression});
        EXPECT_EQ(result.exitCode, 0) << c.expression << ": " << result.err;
        EXPECT_EQ(result.out, c.value);
    }
    // An unknown function must be named in the message. The case after it calls a known function
    // with a text that is not a number, which is a failed run too.
    ProcessResult unknown = dorvik({"eval", "SUMTOCN(1)"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_THAT(unknown.err, HasSubstr("SUMTOCN"));
    ProcessResult bad = dorvik({"eval", "MoneyToCn('abc')"});
    EXPECT_EQ(bad.exitCode, 1);
}

TEST_F(DorvikCliTest, LongAndDeepExpressionsEndCleanlyOnAOneMebibyteStack) {
    std::string chain = "1";
    // Adds 59,999 times "+1" to the first 1, hence the result 60000. The text is 119,999
    // characters long, just under the 128 KiB that Linux allows for a single argument, so a much
    // longer chain could not be passed to eval.
    for (int i = 1; i < 60000; ++i)
        chain += "+1";
    // A chain of additions is long but flat and has to work, while 101 nested brackets are already
    // enough to be refused.
    const std::string deep = std::string(101, '(') + "1" + std::string(101, ')');

    // 1 MiB shared among 60,000 operators is about 17 bytes for each, less than a function call
    // needs, so evaluating the chain with one level of recursion per operator would overflow.
    ProcessResult sum = dorvikOnSmallStack({"eval", chain});
    EXPECT_EQ(sum.exitCode, 0) << sum.err;
    EXPECT_EQ(sum.out, "60000\n");
    ProcessResult nested = dorvikOnSmallStack({"eval", deep});
    // A stack overflow would kill the process with a signal. Status 1 with a message shows that
    // the depth was noticed in time.
    EXPECT_EQ(nested.exitCode, 1);
    EXPECT_THAT(nested.err, HasSubstr("nested too deeply"));

    // The same expressions in stored templates, prepared by the host.
    database.addRow("fin", "long", templateBytes("sum [" + chain + "]"));
    database.addRow("fin", "deep", templateBytes("[" + deep + "]"));
    const fs::path out = folder.path() / "long.csv";
    // Both renders use these options and so the same output path, which is why the first result is
    // read before the second run starts.
    const std::vector<std::string> toCsv = {
        "--sql", "SELECT * FROM payments", "--format", "csv", "--output", out.string()};
    ProcessResult rendered =
        dorvikOnSmallStack(with({"render"}, with(databaseOptions("long"), toCsv)));
    EXPECT_EQ(rendered.exitCode, 0) << rendered.err;
    EXPECT_THAT(testsupport::readFile(out), HasSubstr("sum 60000"));
    // The limit must hold for stored templates as well, since their expressions reach the program
    // through the database and not through eval.
    ProcessResult refused =
        dorvikOnSmallStack(with({"render"}, with(databaseOptions("deep"), toCsv)));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.err, HasSubstr("nested too deeply"));
}

TEST_F(DorvikCliTest, DeeplyNestedRichTextIsDrawnAsPlainTextOnAOneMebibyteStack) {
    // Thousands of tables inside tables overflowed the stack in Qt's layout; dozens took minutes.
    std::string html;
    // The tables are left open on purpose, so each one lies inside the cell before it, 3000 levels
    // deep.
    for (int i = 0; i < 3000; ++i)
        html += "<table><tr><td>";
    engine::Template report;
    engine::RichTextObject rich;
    rich.html = html + "innermost";
    // The object stands on the page itself, not in a band, so it is drawn without depending on a
    // column of the query.
    report.pages.push_back(engine::Page{{}, {{"Rich", {10, 10, 100, 50}, rich}}, {}});
    database.addRow("fin", "rich", engine::writeTemplate(report));
    const fs::path out = folder.path() / "rich.pdf";
    ProcessResult rendered = dorvikOnSmallStack(with(
        {"render"}, with(databaseOptions("rich"), {"--sql", "SELECT * FROM payments", "--format",
                                                   "pdf", "--output", out.string()})));
    EXPECT_EQ(rendered.exitCode, 0) << rendered.err;
    EXPECT_THAT(testsupport::readFile(out), StartsWith("%PDF"));
}

// run() passes DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM as empty, so even on a desktop the
// program finds no place for a window and has to say so.
TEST_F(DorvikCliTest, DesignAndPreviewNeedADisplay) {
    for (const char* command : {"design", "preview"}) {
        ProcessResult result =
            dorvik(with({command}, with(databaseOptions(), {"--sql", "SELECT * FROM payments"})));
        EXPECT_EQ(result.exitCode, 1) << command;
        EXPECT_THAT(result.err, HasSubstr("no window can be opened")) << command;
    }
}

TEST_F(DorvikCliTest, PreviewOnTheOffscreenPlatformWithoutPagesShowsNothing) {
    // No template row: nothing is prepared, so no window opens and the call succeeds.
    ProcessResult result = dorvik(
        with({"preview"}, with(databaseOptions("none"), {"--sql", "SELECT * FROM payments"})),
        {{"QT_QPA_PLATFORM", "offscreen"}});
    // render treats the same missing template as a failure with status 1; preview takes it as
    // nothing to show.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    ProcessResult empty = dorvik(with({"preview"}, with(databaseOptions(), {"--sql", ""})),
                                 {{"QT_QPA_PLATFORM", "offscreen"}});
    // Here the template exists but the query is empty. That is an error and not an empty preview,
    // so the status is 1.
    EXPECT_EQ(empty.exitCode, 1);
}

} // namespace
} // namespace reportsvc_test
