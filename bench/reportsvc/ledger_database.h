// What the ledger benchmarks share: an encrypted database with the general ledger template and
// its entries, and the `dorvik render` command line over it.
#pragma once

#include "bench/reportsvc/program_runs.h"
#include "platform/db/connection.h"
#include "platform/db/connection_string.h"
#include "tests/support/temp_folder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

inline constexpr const char* kPassword = "bench-password";
inline constexpr const char* kFontFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
// The renderer and the CSV export both run this text, so the peer reads the same rows in the same
// order. Sorting by account first keeps each account's entries together, which the grouping by
// account relies on.
inline constexpr const char* kQuery =
    "SELECT * FROM ledger ORDER BY account, entry_date, voucher_no";
inline constexpr int kAccounts = 50;

// An encrypted database with the ledger template and `rows` entries over 50 accounts, half of
// them debits and half credits.
inline void createLedgerDatabase(const fs::path& path, int rows) {
    // The file has to exist, keyed with the password, before the connection string built from the
    // same path and password can open it.
    platform::db::createDatabase(path, kPassword);
    platform::db::Connection connection;
    connection.setConnectionString(platform::db::makeJetConnectionString(path.string(), kPassword));
    connection.execute("CREATE TABLE ts_report (module TEXT, rptname TEXT, rptfile BLOB)");
    const std::string ledger = testsupport::readFile(LEDGER_TEMPLATE);
    connection.execute("INSERT INTO ts_report VALUES ('bench', 'ledger', ?)",
                       {platform::db::Bytes(ledger.begin(), ledger.end())});
    connection.execute("CREATE TABLE ledger (entry_date DATE, account TEXT, account_name TEXT, "
                       "voucher_no TEXT, summary TEXT, debit REAL, credit REAL)");
    // The index has the columns of kQuery's ORDER BY in the same order, so SQLite can walk it
    // instead of sorting all the rows for each query.
    connection.execute("CREATE INDEX ledger_order ON ledger (account, entry_date, voucher_no)");
    // One transaction holds all the inserts. Without it each INSERT would commit on its own and
    // pay for its own journal write.
    connection.execute("BEGIN");
    // At least 1, so that fewer than 50 rows don't make this 0 and the division below fail.
    // 100,000 rows give 2,000 per account; 30 rows give 1 each, using only the first 30 accounts.
    const int perAccount = std::max(1, rows / kAccounts);
    for (int i = 0; i < rows; ++i) {
        // The clamp puts the remainder of an uneven division into the last account. With 120 rows,
        // perAccount is 2 and row 119 would land in account 59; it goes to 49 instead, as entry
        // 119 - 98 = 21.
        const int account = std::min(i / perAccount, kAccounts - 1);
        const int entry = i - account * perAccount;
        // Scatters the amounts while keeping them the same from run to run: row 1 gives 10 + 79.19
        // = 89.19.
        const double amount = 10 + (i * 7919 % 999000) / 100.0;
        char date[32];
        // Entries spread evenly over the twelve months: with 2,000 per account, entry 166 is still
        // in month 1, entry 167 starts month 2 and entry 1999 falls in month 12. The modulo keeps
        // the last account's extra entries within 1 to 12, and days stop at 28 so that each month
        // has them.
        std::snprintf(date, sizeof date, "2026-%02d-%02d",
                      1 + (entry % perAccount) * 12 / perAccount, 1 + entry % 28);
        const bool debit = i % 2 == 0;
        // The voucher number contains i and so is unique, which leaves kQuery's ordering without
        // ties.
        connection.execute("INSERT INTO ledger VALUES (?, ?, ?, ?, ?, ?, ?)",
                           {date, std::to_string(1001 + account), "科目" + std::to_string(account),
                            "JZ-" + std::to_string(100000 + i),
                            "摘要 第" + std::to_string(entry) + "笔 往来款项",
                            debit ? platform::db::Value(amount) : platform::db::Value(),
                            debit ? platform::db::Value() : platform::db::Value(amount)});
    }
    // The programs measured later open the file as separate processes, and they see the entries
    // only once these are committed.
    connection.execute("COMMIT");
}

inline std::vector<std::string> renderCommand(const fs::path& database,
                                              const fs::path& passwordFile,
                                              const std::string& format, const fs::path& out) {
    // The elements go to posix_spawn as they are, with no shell between, so the spaces in kQuery
    // need no quoting. The first must be a path, since PATH isn't searched. The module and name
    // match the row put into ts_report.
    return {DORVIK_PROGRAM,    "render",     "--db",     database.string(),
            "--module",        "bench",      "--name",   "ledger",
            "--password-file", passwordFile, "--sql",    kQuery,
            "--format",        format,       "--output", out.string()};
}

// The options both ledger benchmarks take: [--rows N] [--runs R] [--memory].
struct LedgerOptions {
    int rows = 0;
    int runs = 0;
    bool memory = false;
};

// The caller passes its defaults in `options` and the flags overwrite them, so the zeros in the
// struct are just initial values. A later flag wins over an earlier one of the same name.
inline LedgerOptions parseLedgerOptions(int argc, char** argv, const std::string& program,
                                        LedgerOptions options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // A flag that is last on the line, with no value after it, fails this test and ends in the
        // usage error. atoi turns text that isn't a number into 0, which max then raises to 1.
        if (argument == "--rows" && i + 1 < argc)
            options.rows = std::max(1, std::atoi(argv[++i]));
        else if (argument == "--runs" && i + 1 < argc)
            options.runs = std::max(1, std::atoi(argv[++i]));
        else if (argument == "--memory")
            options.memory = true;
        else
            throw std::runtime_error("usage: " + program + " [--rows N] [--runs R] [--memory]");
    }
    return options;
}

// Decimal megabytes: 2,500,000 bytes are 2.5. file_size throws when the file doesn't exist.
inline double megabytes(const fs::path& path) {
    return static_cast<double>(fs::file_size(path)) / 1e6;
}

// The query's rows as CSV in `folder` (written by the sqlcipher program), for peers that read
// the same rows, in the same order, from a file.
inline fs::path exportLedgerRows(const testsupport::TempFolder& folder, const fs::path& database) {
    const fs::path rows = folder.path() / "ledger.csv";
    // The key has to come before anything that touches the encrypted file. `.once` sends only the
    // next statement's output to the file, so it stands directly before the query.
    const fs::path script = folder.write("rows.sql", std::string("PRAGMA key = '") + kPassword +
                                                         "';\n.mode csv\n.once " + rows.string() +
                                                         "\n" + kQuery + ";\n");
    // The script is fed as standard input. The shell's own messages are discarded by runProgram,
    // so its exit status is all that tells of a failure.
    if (!runProgram({SQLCIPHER_PROGRAM, database.string()}, script.string()))
        throw std::runtime_error("sqlcipher -csv failed");
    return rows;
}

} // namespace bench
