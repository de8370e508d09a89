/*
 * Gives the UI tests a running Qt application and small, predictable sample data. A global test
 * environment creates the application before the first test runs and removes it after the last.
 * The template and the three rows fit together by field name and give one page per row, and the
 * export filter turns such pages into text that a test can compare whole. After a modal step, the
 * driver check turns what went wrong in its dialogs into test failures.
 */
#include "ui_test_support.h"

#include <QApplication>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace engine_ui_test {

namespace {

// One QApplication for the whole test program, on the offscreen platform unless the
// environment asks for another.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Must come before the QApplication, which picks its platform while it is being built.
        if (std::getenv("QT_QPA_PLATFORM") == nullptr)
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Static, because QApplication keeps referring to argc and argv for as long as it lives.
        static int argc = 1;
        static char name[] = "engine_ui_tests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
        // The offscreen platform warns about every window's size hints; keep the log readable.
        previousHandler_ = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
                if (!message.contains(QLatin1String("propagateSizeHints")))
                    previousHandler_(type, context, message);
            });
    }
    void TearDown() override {
        // Undone in reverse order of SetUp.
        qInstallMessageHandler(previousHandler_);
        application_.reset();
    }

private:
    // Static, because a message handler is a plain function pointer and its lambda cannot capture
    // anything.
    static inline QtMessageHandler previousHandler_ = nullptr;
    std::unique_ptr<QApplication> application_;
};

// Registered while the program's globals are initialised, ahead of the test run; GoogleTest owns
// and deletes the object.
[[maybe_unused]] ::testing::Environment* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

engine::ReportObject textObject(std::string name, engine::Rect rect, std::string text,
                                double size = 10, bool bold = false) {
    engine::TextObject content;
    content.text = std::move(text);
    content.style.font.size = size;
    content.style.font.bold = bold;
    return engine::ReportObject{std::move(name), rect, content};
}

} // namespace

const std::string& textOf(const engine::ReportObject& object) {
    // Throws std::bad_variant_access if the object is not a text. The reference points into the
    // object and is valid only as long as it is.
    return std::get<engine::TextObject>(object.content).text;
}

engine::Template voucherTemplate() {
    engine::Template report;
    report.name = "Voucher";
    engine::Page page;
    // Tests use these positions as indexes 0, 1 and 2, so the order must stay.
    page.objects.push_back(textObject("Title", {20, 15, 120, 10}, "Payment voucher", 16, true));
    page.objects.push_back(textObject("Memo1", {20, 35, 80, 8}, "Payee: [DSREPORT.\"name\"]"));
    page.objects.push_back(textObject("Memo2", {20, 45, 80, 8}, "Amount: [amount]"));
    report.pages.push_back(page);
    return report;
}

std::unique_ptr<engine::MemoryDataSet> threeRows() {
    auto data = std::make_unique<engine::MemoryDataSet>("DSREPORT",
                                                        std::vector<std::string>{"name", "amount"});
    data->addRow({engine::Value("Wang"), engine::Value(12.5)});
    data->addRow({engine::Value("Li"), engine::Value(30)});
    data->addRow({engine::Value("Zhang"), engine::Value(7)});
    return data;
}

void PlainTextExport::exportReport(const engine::PreparedReport& report, const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const engine::PreparedPage& page : report.pages) {
        for (const engine::ReportObject& object : page.objects) {
            if (const auto* text = std::get_if<engine::TextObject>(&object.content))
                out << text->text << "\n";
        }
        // Written after an empty page too, so form feeds count pages.
        out << "\f";
    }
}

void expectNoDriverFailures(const engine::ui::testing::ModalDriver& driver) {
    for (const std::string& failure : driver.failures())
        ADD_FAILURE() << failure;
    // An answer left over means that an expected window never opened.
    EXPECT_EQ(driver.pendingAnswers(), 0u);
}

} // namespace engine_ui_test
