/*
 * Makes a fresh database cluster with initdb, runs postgres on it as a child process and talks to
 * it through libpq. The constructor calls initialize() once and then start() up to three times,
 * each with a new port; pid_ is -1 when there is no child, which the retry loop and stop() rely
 * on. Both programs go through startProcess, which changes user when the test runs as root and
 * ties the child's life to the starting thread.
 */
#include "tests/support/postgres_server.h"

#include "tests/support/loopback_port.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <memory>
#include <pwd.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Who the server runs as: as root, the unprivileged user nobody (postgres refuses root, and CI
// runs as root); otherwise the user running the test.
struct Account {
    // The ids below mean something only when this is true.
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

Account serverAccount() {
    Account account;
    if (::geteuid() != 0)
        return account;
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        throw std::runtime_error("PostgreSQL fixture: there is no user nobody to run the server");
    account = {true, nobody->pw_uid, nobody->pw_gid};
    return account;
}

void giveTo(const Account& account, const fs::path& path) {
    if (account.switchUser && ::chown(path.c_str(), account.uid, account.gid) != 0)
        throw std::runtime_error("PostgreSQL fixture: cannot give " + path.string() +
                                 " to the server's user");
}

// Starts a program in a process group of its own, in `folder`, with its output appended to
// `logPath`, as `account`; the kernel kills it when the thread that started it ends.
pid_t startProcess(const std::vector<std::string>& arguments, const fs::path& folder,
                   const fs::path& logPath, const Account& account) {
    // Everything the child needs is made before fork: after it, only system calls.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log < 0 || nothing < 0)
        throw std::runtime_error("PostgreSQL fixture: cannot open " + logPath.string());
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        // dup2 clears close-on-exec on the copies, so the program keeps descriptors 0, 1 and 2
        // while the originals close at execv.
        if (::dup2(nothing, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0 ||
            ::chdir(folder.c_str()) != 0)
            ::_exit(127);
        // Groups first, user last: after setuid the process has lost the right to change its
        // groups.
        if (account.switchUser && (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 ||
                                   ::setuid(account.uid) != 0))
            ::_exit(127);
        // Set after the change of user, which would clear it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died between fork and prctl, in which case no signal will come; a
        // changed parent process id shows it.
        if (::getppid() != parent)
            ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(log);
    ::close(nothing);
    if (pid < 0)
        throw std::runtime_error("PostgreSQL fixture: cannot start " + arguments.front());
    return pid;
}

// Waits for a child to exit; its exit status, or -1 when it was still running at the deadline
// (then it is killed with its process group).
int waitForExit(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // The negative id below addresses the whole process group, which works because
        // startProcess made the child its leader.
        if (Clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child ended by a signal has no exit status and also gives -1, so a caller that compares
    // with 0 sees a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;

} // namespace

bool PostgresServer::available() {
    return ::access((std::string(kBinaries) + "/initdb").c_str(), X_OK) == 0 &&
           ::access((std::string(kBinaries) + "/postgres").c_str(), X_OK) == 0;
}

PostgresServer::PostgresServer() : password_("pg'Pass;word=1 x") {
    initialize();
    for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt)
        start();
    if (pid_ < 0)
        throw std::runtime_error("PostgreSQL did not start:\n" + log());
}

PostgresServer::~PostgresServer() {
    stop();
}

std::string PostgresServer::uri(std::string_view database) const {
    return "postgresql://" + user_ + "@127.0.0.1:" + std::to_string(port_) + "/" +
           std::string(database);
}

std::string PostgresServer::log() const {
    return work_.read("initdb.log") + work_.read("server.log");
}

void PostgresServer::initialize() {
    const Account account = serverAccount();
    // initdb creates the data folder as the server's user, who must therefore own the work folder
    // first. The password file is written by the test process afterwards and handed over
    // separately.
    giveTo(account, work_.path());
    const fs::path passwordFile = work_.write("password", password_ + "\n");
    giveTo(account, passwordFile);
    const pid_t initdb = startProcess(
        {std::string(kBinaries) + "/initdb", "--pgdata=" + (work_.path() / "data").string(),
         "--username=" + user_, "--auth=scram-sha-256", "--pwfile=" + passwordFile.string(),
         "--encoding=UTF8", "--locale=C.UTF-8", "--no-sync", "--no-instructions"},
        work_.path(), work_.path() / "initdb.log", account);
    if (waitForExit(initdb, std::chrono::seconds(180)) != 0)
        throw std::runtime_error("initdb failed:\n" + log());
}

void PostgresServer::start() {
    port_ = freeLoopbackPort();
    // Without fsync and full page writes a system crash could corrupt the cluster, which is
    // acceptable because it goes away with its temporary folder.
    pid_ =
        startProcess({std::string(kBinaries) + "/postgres", "-D", (work_.path() / "data").string(),
                      "-p", std::to_string(port_), "-c", "listen_addresses=127.0.0.1", "-c",
                      "unix_socket_directories=", "-c", "fsync=off", "-c", "synchronous_commit=off",
                      "-c", "full_page_writes=off", "-c", "max_connections=60"},
                     work_.path(), work_.path() / "server.log", serverAccount());
    const std::string port = std::to_string(port_);
    // The ping needs no user or password to learn whether the server accepts connections. The
    // limit of two seconds lets the loop get back to its checks for an exited server and for the
    // deadline.
    const char* keywords[] = {"host", "port", "dbname", "connect_timeout", nullptr};
    const char* values[] = {"127.0.0.1", port.c_str(), "postgres", "2", nullptr};
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1; // exited: most likely the port was taken meanwhile
            return;
        }
        if (PQpingParams(keywords, values, 0) == PQPING_OK)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
}

void PostgresServer::execute(std::string_view sql, std::string_view database) const {
    const std::string port = std::to_string(port_);
    const std::string name(database);
    const char* keywords[] = {"host", "port", "dbname", "user", "password", nullptr};
    // Passed as separate values, the name and the password need no quoting, unlike in a connection
    // string.
    const char* values[] = {"127.0.0.1",   port.c_str(),      name.c_str(),
                            user_.c_str(), password_.c_str(), nullptr};
    Connection connection(PQconnectdbParams(keywords, values, 0), &PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK)
        throw std::runtime_error(PQerrorMessage(connection.get()));
    PQsetNoticeProcessor(
        connection.get(), [](void*, const char*) {}, nullptr); // "skipping"
    // PQexec runs all the statements in the string and returns the last result; an error stops the
    // ones after it. Without transaction commands of their own they form a single transaction.
    PGresult* result = PQexec(connection.get(), std::string(sql).c_str());
    const ExecStatusType status = PQresultStatus(result);
    // Copied here because PQclear frees the text.
    std::string error = PQresultErrorMessage(result);
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error("PostgreSQL fixture: " + error);
}

void PostgresServer::stop() {
    if (pid_ < 0)
        return;
    ::kill(pid_, SIGINT); // fast shutdown: ends the sessions, then the server
    // The result isn't needed: at the limit waitForExit has already killed the group, and
    // otherwise the SIGKILL below catches members that outlived the server.
    waitForExit(pid_, std::chrono::seconds(30));
    ::kill(-pid_, SIGKILL); // anything of its group that is left
    pid_ = -1;
}

PostgresServer& sharedPostgresServer() {
    // If the constructor throws, the next call tries again. Since the kernel kills the server when
    // the thread that started it ends, the first call belongs on a thread that lasts as long as
    // the tests.
    static PostgresServer server;
    return server;
}

} // namespace testsupport
