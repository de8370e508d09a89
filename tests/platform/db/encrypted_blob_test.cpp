#include "tests/platform/db/db_fixture.h"

#include <gtest/gtest.h>

namespace platform::db {
namespace {

// The blob round trip through an encrypted file.
class EncryptedBlobTest : public testing::QueryTest {
protected:
    std::string password() const override { return testing::kPassword; }
};

TEST_F(EncryptedBlobTest, RoundTripIsByteExact) {
    for (const Bytes& content : roundTripContents())
        EXPECT_EQ(roundTrip(content), content) << content.size() << " bytes";
}

} // namespace
} // namespace platform::db
