// A real template database for the report host tests: an encrypted database file with the
// template table, helpers to put rows in and read them back, and small templates.
#pragma once

#include "engine/core/template.h"
#include "engine/core/template_format.h"
#include "platform/db/connection.h"
#include "platform/db/connection_string.h"
#include "platform/db/query.h"
#include "tests/support/temp_folder.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace reportsvc_test {

// A password that would break a connection string or an SQL text built by concatenation.
inline constexpr const char* kPassword = "Ti'ger;Pass=1 x";

inline std::string bytesText(const platform::db::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

inline platform::db::Bytes textBytes(std::string_view text) {
    return platform::db::Bytes(text.begin(), text.end());
}

// One row of ts_report as stored: rptfile as its bytes, or nullopt for null.
struct TemplateRow {
    std::string module;
    std::string rptname;
    std::optional<std::string> rptfile;
    std::string note;
    friend bool operator==(const TemplateRow&, const TemplateRow&) = default;
    friend void PrintTo(const TemplateRow& row, std::ostream* out) {
        *out << "{" << row.module << ", " << row.rptname << ", "
             << (row.rptfile ? "\"" + *row.rptfile + "\"" : std::string("null")) << ", " << row.note
             << "}";
    }
};

class TemplateDatabase {
public:
    // Creates the file with the template table (and a column the library never names, to see
    // it kept) and a small data table `payments`.
    explicit TemplateDatabase(const std::filesystem::path& path,
                              const std::string& password = kPassword)
        : path_(path), password_(password) {
        platform::db::createDatabase(path_, password_);
        execute("CREATE TABLE ts_report (module TEXT, rptname TEXT, rptfile BLOB, "
                "note TEXT DEFAULT 'kept')");
        execute("CREATE TABLE payments (voucher_no TEXT, payee TEXT, amount REAL, "
                "paydate DATE)");
    }

    const std::filesystem::path& path() const { return path_; }

    void execute(const std::string& sql, const std::vector<platform::db::Value>& params = {}) {
        platform::db::Connection connection;
        connection.setConnectionString(
            platform::db::makeJetConnectionString(path_.string(), password_));
        connection.execute(sql, params);
    }

    void addRow(const std::string& module, const std::string& rptname,
                std::optional<std::string> rptfile, const std::string& note = "kept") {
        platform::db::Value file =
            rptfile ? platform::db::Value(textBytes(*rptfile)) : platform::db::Value();
        execute("INSERT INTO ts_report (module, rptname, rptfile, note) VALUES (?, ?, ?, ?)",
                {module, rptname, file, note});
    }

    void addPayment(const std::string& voucher, const std::string& payee, double amount,
                    const std::string& paydate) {
        execute("INSERT INTO payments VALUES (?, ?, ?, ?)", {voucher, payee, amount, paydate});
    }

    // Every row of ts_report in storage order.
    std::vector<TemplateRow> rows() const {
        platform::db::Connection connection;
        connection.setConnectionString(
            platform::db::makeJetConnectionString(path_.string(), password_));
        platform::db::Query query(connection);
        query.setSql("SELECT module, rptname, rptfile, note FROM ts_report ORDER BY rowid");
        query.open();
        std::vector<TemplateRow> result;
        for (query.first(); !query.eof(); query.next()) {
            TemplateRow row{query.field("module").asText(), query.field("rptname").asText(),
                            std::nullopt, query.field("note").asText()};
            if (!query.field("rptfile").isNull())
                row.rptfile = bytesText(query.field("rptfile").asBytes());
            result.push_back(std::move(row));
        }
        return result;
    }

private:
    std::filesystem::path path_;
    std::string password_;
};

// A one-page template with one text object.
inline engine::Template textTemplate(const std::string& text, const std::string& name = "") {
    engine::Template report;
    report.name = name;
    engine::Page page;
    engine::TextObject content;
    content.text = text;
    page.objects.push_back(engine::ReportObject{"Memo1", {10, 10, 150, 10}, content});
    report.pages.push_back(page);
    return report;
}

inline std::string templateBytes(const std::string& text, const std::string& name = "") {
    return engine::writeTemplate(textTemplate(text, name));
}

// A banded template: one band per payment and, under it, the payment's lines read by a detail
// query whose :voucher_no is the payment's own field; the number of lines in a summary.
inline std::string masterDetailTemplateBytes(const std::string& detailSql) {
    auto band = [](engine::BandKind kind, const std::string& name, const std::string& text) {
        engine::Band made;
        made.kind = kind;
        made.name = name;
        made.height = 8;
        engine::TextObject content;
        content.text = text;
        made.objects.push_back(engine::ReportObject{name + "Text", {10, 0, 150, 8}, content});
        return made;
    };
    engine::Template report;
    engine::Page page;
    page.bands.push_back(
        band(engine::BandKind::MasterData, "Payment", "[DSREPORT.\"voucher_no\"]"));
    engine::Band lines =
        band(engine::BandKind::DetailData, "Line", "- [LINES.\"item\"] [LINES.\"price\"] #[LINE#]");
    lines.dataSet = "LINES";
    lines.query = detailSql;
    page.bands.push_back(lines);
    page.bands.push_back(band(engine::BandKind::ReportSummary, "Summary", "[COUNT()] payments"));
    report.pages.push_back(page);
    return engine::writeTemplate(report);
}

// The texts of the text objects of every prepared page, page after page.
template <typename Prepared> std::vector<std::string> preparedTexts(const Prepared& prepared) {
    std::vector<std::string> texts;
    for (const auto& page : prepared.pages) {
        for (const auto& object : page.objects) {
            if (const auto* text = std::get_if<engine::TextObject>(&object.content))
                texts.push_back(text->text);
        }
    }
    return texts;
}

} // namespace reportsvc_test
