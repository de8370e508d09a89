// A real PostgreSQL 15 server (Debian's postgresql package) on 127.0.0.1 for a test:
//
//   PostgresServer& server = sharedPostgresServer();   // one per test program
//   server.execute("CREATE TABLE ts_report (module text, rptname text, rptfile bytea)");
//   connect to server.uri() with server.password()
//
// initdb makes a fresh cluster in a temporary folder with password authentication
// (scram-sha-256) for the superuser `tavora`; the server listens on a free loopback port only
// (no Unix socket). Run as root, as CI does, both run as the unprivileged user nobody, who owns
// the folder. The server is its own process group; the destructor stops it (a fast shutdown,
// then SIGKILL to the whole group) and removes the folder, and if the test program dies first
// the kernel kills the server with it. It is tuned for tests: fsync and synchronous commit off.
// A cluster on port 5432 that the package may have started is never used.
#pragma once

#include "tests/support/temp_folder.h"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace testsupport {

class PostgresServer {
public:
    static constexpr const char* kBinaries = "/usr/lib/postgresql/15/bin";
    // initdb and postgres are installed (skip the test otherwise).
    static bool available();

    // Makes the cluster and starts the server; throws with initdb's or the server's log when
    // either fails.
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    int port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    // "postgresql://tavora@127.0.0.1:<port>/<database>", without the password.
    std::string uri(std::string_view database = "postgres") const;

    // Runs SQL (several statements allowed) as the superuser; throws with the server's text.
    void execute(std::string_view sql, std::string_view database = "postgres") const;
    // Stops the server now (for tests of a server that is down); the destructor then does
    // nothing more than remove the folder.
    void stop();
    // What the server has logged so far, for failure messages.
    std::string log() const;

private:
    void initialize();
    void start();

    TempFolder work_;
    std::string user_ = "tavora";
    std::string password_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// The server of this test program, started on first use and stopped when the program exits.
PostgresServer& sharedPostgresServer();

} // namespace testsupport
