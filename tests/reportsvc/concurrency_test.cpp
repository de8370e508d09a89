// Several desks storing templates at once, each a host process that loads libdorvik.so
// (store_worker), on one SQLCipher file and on one PostgreSQL server. Looking a template row up
// and adding it when it is missing must be one step for every other writer: whatever the
// timing, one row per key, no template torn or mixed, and a writer that waits too long for
// another's lock fails with a message that says so, never silently.
#include "platform/db/connection.h"
#include "platform/db/connection_string.h"
#include "platform/db/query.h"
#include "reportsvc/dialogs_log.h"
#include "tests/reportsvc/checked_template.h"
#include "tests/reportsvc/reportsvc_fixture.h"
#include "tests/support/postgres_server.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Worker's constructor copies these pointers, so a child starts with the test's own variables plus
// its extra ones.
extern char** environ;

namespace reportsvc_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWorkers = 8;
// Each round of the barrier test stores one new report name, so this is also the number of names
// expected in the table afterwards.
constexpr int kBarrierRounds = 40;
constexpr const char* kModule = "acct";

// How long the import and export loops run; TAVORA_STORE_TEST_SECONDS shortens it by hand.
int loopSeconds() {
    // The value goes through atoi, so text that does not start with a number counts as 0 seconds.
    const char* text = std::getenv("TAVORA_STORE_TEST_SECONDS");
    return text ? std::atoi(text) : 30;
}

// One store_worker with its standard input and output on pipes. Stopped (and killed when it
// does not end) by the destructor.
class Worker {
public:
    // Starts the program named by the first argument. The argv and envp arrays only borrow the
    // text of the two vectors, so both must stay unchanged until posix_spawn returns.
    Worker(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
        int in[2], out[2];
        // Close-on-exec keeps these descriptors out of workers started later. A later worker
        // holding a copy of this one's input pipe would stop it from seeing end of input when the
        // destructor closes input_. The dup2 actions below produce descriptors 0 and 1 without the
        // flag, so those two survive the exec.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> argv, envp;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        for (char** variable = environ; *variable; ++variable)
            envp.push_back(*variable);
        for (const std::string& variable : environment)
            envp.push_back(const_cast<char*>(variable.c_str()));
        envp.push_back(nullptr);
        // posix_spawn returns the error number instead of setting errno. The result is checked
        // only after the parent has closed the child's pipe ends; if the parent kept the write end
        // of the output pipe, readLine would never see end of output.
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (rc != 0)
            throw std::runtime_error("cannot start " + arguments.front());
    }

    // Closing the input pipe first gives a worker blocked in read() an end of input. The output
    // pipe stays open until the process is reaped, so a worker still printing is not hit by a
    // broken pipe. The kill is reached only while pid_ is still an unreaped child, because
    // waitForExit resets it on success.
    ~Worker() {
        ::close(input_);
        if (!waitForExit(std::chrono::seconds(30))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }

    // One byte lets the worker through one round of the barrier test.
    void release() const {
        if (::write(input_, "g", 1) != 1)
            throw std::runtime_error("a worker has gone");
    }

    // The next line the worker prints; empty when it prints none within `limit`.
    std::string readLine(std::chrono::seconds limit) {
        // The limit covers the whole call, not each read: output that arrives in pieces does not
        // extend it.
        const auto deadline = Clock::now() + limit;
        for (;;) {
            // One read may bring several lines, so the rest waits in buffered_ for the next call.
            // With "0 0\n1 0\n" buffered, this call returns "0 0" and leaves "1 0\n".
            if (std::size_t end = buffered_.find('\n'); end != std::string::npos) {
                std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd readable{output_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
                return {};
            char chunk[4096];
            const ssize_t got = ::read(output_, chunk, sizeof chunk);
            // At end of output or on a read error, text without a final newline is not returned.
            // Callers see the same empty string as after a timeout.
            if (got <= 0)
                return {};
            buffered_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Polls every 20 ms without blocking. Once the child is reaped its number may be reused by the
    // system, so pid_ becomes -1 and is not waited for or killed again.
    bool waitForExit(std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (pid_ < 0 || ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            ::usleep(20000);
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
};

enum class Store { File, Server };

// GoogleTest accepts only letters, digits and underscores in these suffixes.
std::string storeName(const ::testing::TestParamInfo<Store>& info) {
    return info.param == Store::File ? "SQLCipherFile" : "PostgreSQLServer";
}

// Runs each test against both stores. SetUp fills database_ and password_, and everything after
// that uses only those two, so the test bodies do not depend on the kind of store.
class ConcurrentStoreTest : public ::testing::TestWithParam<Store> {
protected:
    void SetUp() override {
        if (GetParam() == Store::File) {
            file_ = std::make_unique<TemplateDatabase>(folder.path() / "shared.db");
            database_ = file_->path().string();
            password_ = kPassword;
            return;
        }
        if (!testsupport::PostgresServer::available())
            GTEST_SKIP() << "PostgreSQL 15 is not installed (Debian package postgresql)";
        testsupport::PostgresServer& server = testsupport::sharedPostgresServer();
        // The server is shared between tests, so the table is rebuilt for each one. It has no
        // unique key on module and rptname: the database itself would accept a second row for a
        // report, which lets the tests notice one.
        server.execute("DROP TABLE IF EXISTS ts_report; CREATE TABLE ts_report (module text, "
                       "rptname text, rptfile bytea, note text DEFAULT 'kept')");
        database_ = server.uri();
        password_ = server.password();
    }

    // The worker gets the library, the database and then its mode as arguments, while the password
    // travels in its environment. Each index has its own message log, so workers do not write into
    // one another's.
    std::unique_ptr<Worker> startWorker(int index, const std::vector<std::string>& mode) {
        std::vector<std::string> arguments = {STORE_WORKER_PATH, DORVIK_LIBRARY_PATH, database_};
        arguments.insert(arguments.end(), mode.begin(), mode.end());
        return std::make_unique<Worker>(
            arguments, std::vector<std::string>{"STORE_WORKER_PASSWORD=" + password_,
                                                std::string(dorvik::kDialogsLogVariable) + "=" +
                                                    messagesPath(index).string()});
    }

    fs::path messagesPath(int index) const {
        return folder.path() / ("messages-" + std::to_string(index) + ".log");
    }

    // Every message a worker's calls showed.
    std::vector<std::string> messages() const {
        // Texts come grouped by worker index, not in order of time. Read them only after the
        // workers have ended, or late messages are missed.
        std::vector<std::string> texts;
        for (int i = 0; i < kWorkers; ++i)
            for (const dorvik::DialogsLogRecord& record :
                 dorvik::parseDialogsLog(testsupport::readFile(messagesPath(i))))
                texts.push_back(record.text);
        return texts;
    }

    // The stored templates by report name, in the order the database returns them.
    std::map<std::string, std::vector<std::string>> storedTemplates() const {
        platform::db::Connection connection;
        connection.setConnectionString(platform::db::makeJetConnectionString(database_, password_));
        platform::db::Query query(connection);
        query.setSql("SELECT module, rptname, rptfile FROM ts_report");
        query.open();
        std::map<std::string, std::vector<std::string>> rows;
        for (; !query.eof(); query.next()) {
            EXPECT_EQ(query.field("module").asText(), kModule);
            // Rows of the same name are collected in a list, since a plain map entry would hide a
            // duplicate by overwriting it.
            rows[query.field("rptname").asText()].push_back(
                bytesText(query.field("rptfile").asBytes()));
        }
        return rows;
    }

    // Declared first and so destroyed last, after file_, whose database lies inside this folder.
    testsupport::TempFolder folder;
    std::unique_ptr<TemplateDatabase> file_;
    std::string database_;
    std::string password_;
};

TEST_P(ConcurrentStoreTest, EightDesksStoringOneNewReportAtOnceLeaveOneRow) {
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<std::string> written;
    for (int i = 0; i < kWorkers; ++i) {
        // Every worker stores a different template, so a row mixed from two writers equals none of
        // those in `written`.
        written.push_back(checkedTemplate(std::to_string(i), 0, 1000u + static_cast<unsigned>(i)));
        const fs::path file = folder.write("template-" + std::to_string(i) + ".frf", written[i]);
        workers.push_back(startWorker(
            i, {"barrier", kModule, "report-", std::to_string(kBarrierRounds), file.string()}));
    }
    for (int round = 0; round < kBarrierRounds; ++round) {
        for (const auto& worker : workers) // released together: each is waiting in read()
            worker->release();
        // Waiting for all eight answers keeps the workers on the same round: in round 3 each must
        // print "3 0" before any is released for round 4.
        for (const auto& worker : workers)
            ASSERT_EQ(worker->readLine(std::chrono::seconds(60)), std::to_string(round) + " 0");
    }
    // Destroying the workers waits for their exit, so the table and the message logs are final
    // when read below.
    workers.clear();

    const auto stored = storedTemplates();
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(kBarrierRounds));
    for (const auto& [name, templates] : stored) {
        ASSERT_EQ(templates.size(), 1u) << name << " is stored more than once";
        EXPECT_NE(std::find(written.begin(), written.end(), templates.front()), written.end())
            << name;
    }
    EXPECT_EQ(messages(), std::vector<std::string>{});
}

TEST_P(ConcurrentStoreTest, DesksImportingAndExportingForHalfAMinuteLoseAndTearNothing) {
    const int seconds = loopSeconds();
    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < kWorkers; ++i)
        workers.push_back(startWorker(
            i, {"loop", std::to_string(seconds), std::to_string(i), folder.path().string()}));
    int imports = 0, exports = 0;
    // The workers run at the same time but are read in turn; what the later ones print waits in
    // their pipes.
    for (const auto& worker : workers) {
        std::string line;
        std::string summary;
        // An empty line means the worker ended or stayed silent too long, 150 seconds with the
        // default duration. The last line before that is taken as its summary.
        while (!(line = worker->readLine(std::chrono::seconds(seconds + 120))).empty()) {
            // Searching backwards from position 0 matches only at the start of the line, so the
            // summary, which has "torn" in the middle, passes.
            EXPECT_EQ(line.rfind("torn", 0), std::string::npos) << line;
            summary = line;
        }
        int i = 0, e = 0, missing = 0, torn = 0, failed = 0;
        ASSERT_EQ(std::sscanf(summary.c_str(), "imports %d exports %d missing %d torn %d failed %d",
                              &i, &e, &missing, &torn, &failed),
                  5)
            << summary;
        EXPECT_EQ(torn, 0);
        EXPECT_EQ(failed, 0);
        imports += i;
        exports += e;
    }
    workers.clear();
    // More than one import and one export per worker on average, so a run that did almost nothing
    // cannot pass.
    EXPECT_GT(imports, kWorkers);
    EXPECT_GT(exports, kWorkers);

    for (const auto& [name, templates] : storedTemplates()) {
        ASSERT_EQ(templates.size(), 1u) << name << " is stored more than once";
        // Which import came last depends on timing, so the template is checked for being whole,
        // not compared with a known text.
        EXPECT_TRUE(isIntactTemplate(templates.front())) << name;
    }
    // A writer that gave up waiting says so; nothing else may go wrong.
    int gaveUp = 0;
    // Giving up is allowed and only counted, since how often it happens depends on the machine;
    // any other message fails the test.
    for (const std::string& text : messages()) {
        EXPECT_NE(text.find("Another writer holds"), std::string::npos) << text;
        ++gaveUp;
    }
    std::printf("%d imports, %d exports, %d writers gave up waiting for a lock\n", imports, exports,
                gaveUp);
}

INSTANTIATE_TEST_SUITE_P(Stores, ConcurrentStoreTest, ::testing::Values(Store::File, Store::Server),
                         storeName);

} // namespace
} // namespace reportsvc_test
