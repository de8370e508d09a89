// Opening a shared file and reading it wait for another writer's lock as writing does: up to the
// lock wait, after which every one of them gives up with the same text and the time waited.
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "tests/platform/db/db_fixture.h"

#include <chrono>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace platform::db {
namespace {

using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

// A database keyed with a one-letter password (a masked password would garble the texts), and
// a second connection that holds the file's exclusive lock, as a writer does while it commits.
class LockWaitTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = folder.path() / "shared.db";
        createDatabase(path, "k");
        Connection setup;
        setup.setConnectionString(connectionString());
        setup.execute("CREATE TABLE t (v TEXT)");
        setup.execute("INSERT INTO t VALUES ('a')");
        holder.setConnectionString(connectionString());
    }

    std::string connectionString() const { return makeJetConnectionString(path.string(), "k"); }

    void takeLock() { holder.execute("BEGIN EXCLUSIVE"); }
    // Lets the lock go after `delay`, from another thread, while this one waits.
    std::thread releaseLockAfter(std::chrono::milliseconds delay) {
        return std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            holder.execute("COMMIT");
        });
    }

    testing::TempFolder folder;
    std::filesystem::path path;
    Connection holder;
};

// What waits for the lock: opening the file (key check, schema read), reading it on a
// connection that is open already, and writing.
struct Waiter {
    const char* what;
    std::function<void(Connection&)> prepare; // before the lock is taken
    std::function<std::string(Connection&)> run;
};

const Waiter kWaiters[] = {
    {"open", [](Connection&) {},
     [](Connection& connection) {
         connection.open();
         return std::string("open");
     }},
    {"read", [](Connection& connection) { connection.open(); },
     [](Connection& connection) {
         Query query(connection);
         query.setSql("SELECT v FROM t");
         query.open();
         return "read " + query.field("v").asText();
     }},
    {"write", [](Connection& connection) { connection.open(); },
     [](Connection& connection) {
         WriteTransaction transaction(connection, "t");
         connection.execute("INSERT INTO t VALUES ('b')");
         transaction.commit();
         return std::string("write");
     }},
};

// The seconds that a give-up text says were waited; -1 when it says none.
double secondsWaited(const std::string& text) {
    const std::string prefix =
        "Another writer holds a lock that this one needs; gave up after waiting ";
    if (text.rfind(prefix, 0) != 0)
        return -1;
    return std::stod(text.substr(prefix.size()));
}

TEST_F(LockWaitTest, OpeningAndReadingWaitForTheLock) {
    for (const Waiter& waiter : kWaiters) {
        Connection connection;
        connection.setConnectionString(connectionString());
        waiter.prepare(connection);
        takeLock();
        std::thread release = releaseLockAfter(std::chrono::milliseconds(1000));
        std::string result;
        EXPECT_NO_THROW(result = waiter.run(connection)) << waiter.what;
        release.join();
        EXPECT_THAT(result, ::testing::StartsWith(waiter.what));
    }
}

TEST_F(LockWaitTest, OpeningAndReadingGiveUpLikeWritingWithTheTimeWaited) {
    for (const Waiter& waiter : kWaiters) {
        Connection connection;
        connection.setConnectionString(connectionString());
        waiter.prepare(connection);
        takeLock();
        const auto started = Clock::now();
        std::string text;
        try {
            waiter.run(connection);
            ADD_FAILURE() << waiter.what << " did not wait for the lock";
        } catch (const Error& e) {
            text = e.what();
        }
        const auto waited = Clock::now() - started;
        holder.execute("COMMIT");
        EXPECT_GE(waited, std::chrono::milliseconds(4900)) << waiter.what;
        EXPECT_GE(secondsWaited(text), 4.9) << waiter.what << ": " << text;
        EXPECT_THAT(text, HasSubstr(" seconds (database is locked).")) << waiter.what;
    }
}

} // namespace
} // namespace platform::db
