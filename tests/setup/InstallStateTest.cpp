/*
 * Checks that an install record survives being written and read back, and that text which doesn't
 * fit the record reads as no record at all instead of throwing or giving a partly filled one.
 */
#include <gtest/gtest.h>

#include "InstallState.h"

namespace recomp::setup {
namespace {

TEST(InstallStateTest, RecordsRoundTripAndKeysIgnoreCase) {
    const InstallState state{1, "/ws", ProductInstallRecord{"/install", "bin/kvse1-recomp", "ab", "2025-01-31T12:34:56.1234567Z", "0.9.5"}};
    EXPECT_EQ(JsonState::Parse(JsonState::Text(state)), state);
    EXPECT_EQ(JsonState::Parse(JsonState::Text(InstallState{7, "", std::nullopt})), (InstallState{7, "", std::nullopt}));
    // Besides the changed case, the unknown members Extra and Other must be ignored.
    EXPECT_EQ(JsonState::Parse(R"({"schemaversion": 1, "WORKSPACE": "/ws", "game": {"installdirectory": "/install",
              "executablename": "bin/kvse1-recomp", "dolsha256": "ab", "builtutc": "2025-01-31T12:34:56.1234567Z",
              "setupversion": "0.9.5", "Extra": [1]}, "Other": {}})"),
              state);
}

TEST(InstallStateTest, DamagedRecordsReadAsNothingInstalled) {
    // Numbers outside the version's range must be refused, not wrapped: 4294967296 is 2^32 and
    // would become 0 in 32 bits.
    for (const char* text : {
             "", "{ broken", "[]", R"({"Game": 3})", R"({"Workspace": 3})", R"({"Game": {"InstallDirectory": true}})",
             R"({"SchemaVersion": 1.5})", R"({"SchemaVersion": 1e300})", R"({"SchemaVersion": -1e300})",
             R"({"SchemaVersion": 4294967296})", R"({"SchemaVersion": 18446744073709551615})", R"({"SchemaVersion": "1"})",
         }) {
        EXPECT_EQ(JsonState::Parse(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace recomp::setup
