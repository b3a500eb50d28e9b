/*
 * Formats guest addresses as direct-call statements, finds them again in the joined text with the
 * shared pattern, and expects the same addresses in the same order.
 */
#include "ir/GuestDirectCallText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/GuestTargetParser.h"

namespace recomp {
namespace {

// What the code generator writes is what the shard writers read back, address for address.
TEST(GuestDirectCallTextTest, WrittenCallsReadBackWithTheirAddresses) {
    EXPECT_EQ(fmt::format("{};", GuestDirectCallText{0x8000ABCDu}), "InvokeDirectCpu<0x8000ABCDu>(ctx);");

    // Includes both ends of the 32-bit range, so lost leading zeros or a narrowed value would
    // show.
    const uint32_t targets[] = {0x00000000u, 0x80003000u, 0x8000abcdu, 0xFFFFFFFFu};
    std::string text;
    for (uint32_t target : targets) text += fmt::format("    {};\n", GuestDirectCallText{target});
    std::vector<uint32_t> read;
    for (const Pcre2Match& match : GuestDirectCallText::Pattern().Matches(text)) {
        uint32_t address = 0;
        // TryParseAddress refuses bare digits, so the prefix is put back before the captured group
        // is parsed.
        ASSERT_TRUE(GuestTargetParser::TryParseAddress("0x" + std::string(*match.Group("address")), address));
        read.push_back(address);
    }
    EXPECT_EQ(read, std::vector<uint32_t>(std::begin(targets), std::end(targets)));
}

}  // namespace
}  // namespace recomp
