/*
 * Checks the registries for object kinds and export filters, the names and defaults of object
 * kinds, and the rules for barcode values. Both registries are shared by the whole program and
 * filled by objects that register while they live, so the tests use inner blocks to end those
 * lifetimes and look again afterwards. A registration left over from elsewhere would break the
 * exact lists expected here.
 */
#include "engine/core/export_filter.h"
#include "engine/core/object_kinds.h"
#include "engine/core/template.h"

#include <gtest/gtest.h>

using namespace engine;

namespace {

TEST(ObjectKindRegistry, BasicKindsAlwaysOthersWhileRegistered) {
    auto& registry = ObjectKindRegistry::instance();
    EXPECT_EQ(registry.availableKinds(),
              (std::vector<ObjectKind>{ObjectKind::Text, ObjectKind::Line, ObjectKind::Picture}));
    {
        // Chart is registered before Shape but listed after it: the order of the list does not
        // follow the order of registration.
        ObjectKindRegistration chart(ObjectKind::Chart);
        ObjectKindRegistration shape(ObjectKind::Shape);
        EXPECT_EQ(registry.availableKinds(),
                  (std::vector<ObjectKind>{ObjectKind::Text, ObjectKind::Line, ObjectKind::Picture,
                                           ObjectKind::Shape, ObjectKind::Chart}));
        { ObjectKindRegistration second(ObjectKind::Chart); }
        EXPECT_TRUE(registry.isAvailable(ObjectKind::Chart)); // one holder is left
    }
    EXPECT_FALSE(registry.isAvailable(ObjectKind::Chart));
    EXPECT_TRUE(registry.isAvailable(ObjectKind::Text));
}

TEST(ObjectKinds, NamesRoundTripAndDefaultsMatchTheirKind) {
    // The cast from a counter relies on the kinds being numbered from 0 without gaps up to
    // kObjectKindCount.
    for (int i = 0; i < kObjectKindCount; ++i) {
        auto kind = static_cast<ObjectKind>(i);
        ObjectKind back{};
        ASSERT_TRUE(objectKindFromName(objectKindName(kind), back));
        EXPECT_EQ(back, kind);
        EXPECT_EQ(makeDefaultObject(kind, "X").kind(), kind);
    }
    ObjectKind ignored{};
    // Names are matched with their case, so a capital letter makes this one unknown.
    EXPECT_FALSE(objectKindFromName("Text", ignored));
}

// A filter told apart by its mask alone; exporting does nothing because the tests only look at the
// list.
class FakeFilter : public ExportFilter {
public:
    explicit FakeFilter(std::string mask) : mask_(std::move(mask)) {}
    std::string description() const override { return "Fake " + mask_; }
    std::string fileMask() const override { return mask_; }
    void exportReport(const PreparedReport&, const std::string&) override {}

private:
    std::string mask_;
};

TEST(ExportFilterRegistry, FiltersAreListedInCreationOrderWhileTheyLive) {
    // Asks the registry anew on each call, so every check sees the filters alive at that moment.
    auto masks = [] {
        std::vector<std::string> result;
        for (ExportFilter* filter : ExportFilterRegistry::instance().filters())
            result.push_back(filter->fileMask());
        return result;
    };
    EXPECT_TRUE(masks().empty());
    {
        RegisteredExportFilter<FakeFilter> text("*.txt");
        // Held by pointer so that it can end before html, which was created later. Removing it
        // from the middle must keep the order of the others.
        auto csv = std::make_unique<RegisteredExportFilter<FakeFilter>>("*.csv");
        RegisteredExportFilter<FakeFilter> html("*.htm");
        EXPECT_EQ(masks(), (std::vector<std::string>{"*.txt", "*.csv", "*.htm"}));
        csv.reset();
        EXPECT_EQ(masks(), (std::vector<std::string>{"*.txt", "*.htm"}));
        FakeFilter unregistered("*.x");
        // Registers a filter that exists already. Declared after the filter, the registration ends
        // first and leaves no dangling entry.
        ExportFilterRegistration registration(unregistered);
        EXPECT_EQ(masks().back(), "*.x");
    }
    EXPECT_TRUE(masks().empty());
}

TEST(Barcodes, ValueProblemsAreNamed) {
    // A true result means there is a problem. EAN-13 takes thirteen digits with a correct check
    // digit or twelve without one. For 400638133393 the digits weighted 1 and 3 in turn sum to 89,
    // so 1 is needed to reach 90, and a final 2 is refused.
    EXPECT_FALSE(barcodeValueProblem(BarcodeKind::Ean13, "4006381333931"));
    EXPECT_FALSE(barcodeValueProblem(BarcodeKind::Ean13, "400638133393"));
    EXPECT_TRUE(barcodeValueProblem(BarcodeKind::Ean13, "4006381333932"));
    EXPECT_TRUE(barcodeValueProblem(BarcodeKind::Ean13, "40063813339"));
    EXPECT_FALSE(barcodeValueProblem(BarcodeKind::Ean8, "96385074"));
    EXPECT_TRUE(barcodeValueProblem(BarcodeKind::Ean8, "96385075"));
    EXPECT_FALSE(barcodeValueProblem(BarcodeKind::Code128, "ABC-123"));
    EXPECT_TRUE(barcodeValueProblem(BarcodeKind::Code128, "中"));
    EXPECT_TRUE(barcodeValueProblem(BarcodeKind::Code39, "a_b"));
    EXPECT_FALSE(barcodeValueProblem(BarcodeKind::QrCode, "任何文本"));
    EXPECT_TRUE(barcodeValueProblem(BarcodeKind::QrCode, ""));
}

} // namespace
