// Queries on the template table, for the data-access tests.
#pragma once

#include "db_fixture.h"
#include "platform/db/file_bytes.h"
#include "platform/db/query.h"

#include <fstream>

namespace platform::db::testing {

const char* const kTemplateQuery =
    "SELECT rptfile FROM ts_report WHERE [module] = ? AND rptname = ?";
const char* const kRowQuery = "SELECT * FROM ts_report WHERE [module] = ? AND rptname = ?";

class QueryTest : public DatabaseTest {
protected:
    std::string password() const override { return ""; }

    void insertRow(const Value& module, const Value& name, const Value& file) {
        connection.execute("INSERT INTO ts_report (module, rptname, rptfile) VALUES (?, ?, ?)",
                           {module, name, file});
    }

    // The rptfile values of all rows in rowid order.
    std::vector<Value> storedFiles() {
        Query all(connection);
        all.setSql("SELECT rptfile FROM ts_report ORDER BY rowid");
        all.open();
        std::vector<Value> files;
        for (; !all.eof(); all.next())
            files.push_back(all.field("rptfile").value());
        return files;
    }

    void openRow(Query& query, const char* sql, const std::string& module,
                 const std::string& name) {
        query.setSql(sql);
        query.setParameters({Value(module), Value(name)});
        query.open();
    }

    // Imports `content` into a row through a stream, exports the row into a file and
    // returns the file's bytes.
    Bytes roundTrip(const Bytes& content) {
        connection.execute("DELETE FROM ts_report");
        insertRow("m", "r", Value());
        std::filesystem::path in = folder.path() / "in.frf";
        writeFileBytes(in, content);

        // Import: the whole file through a stream into the row.
        {
            Query query(connection);
            openRow(query, kRowQuery, "m", "r");
            query.edit();
            std::ifstream file(in, std::ios::binary);
            query.field("rptfile").loadFromStream(file);
            query.post();
        }
        // Export: the row into a file.
        std::filesystem::path out = folder.path() / "out.frf";
        {
            Query query(connection);
            openRow(query, kTemplateQuery, "m", "r");
            query.field("rptfile").saveToFile(out);
        }
        return readFileBytes(out);
    }

    static std::vector<Bytes> roundTripContents() {
        Bytes big(1024 * 1024);
        for (std::size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<std::uint8_t>((i * 131 + i / 256) & 0xFF); // 0x00 too
        return {big, Bytes{0x00}, Bytes{0x00, 0x00, 0x1A, 0xFF, 0x00}};
    }
};

} // namespace platform::db::testing
