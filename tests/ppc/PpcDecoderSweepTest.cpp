#include <gtest/gtest.h>

#include <random>
#include <string>

#include "PpcDecodeCheck.h"

namespace recomp {
namespace {

// A sample of the whole word space: every decode must succeed and print soundly.
TEST(PpcDecoderSweep, RandomWordsDecodeAndPrint) {
    std::mt19937 random(4099);
    std::string buffer;
    size_t failures = 0;
    constexpr int kWords = 4'000'000;
    for (int i = 0; i < kWords; ++i) {
        uint32_t word = random();
        uint32_t address = random() & ~3u;
        std::string problem = test::CheckDecode(address, word, buffer);
        if (!problem.empty() && ++failures <= 20) ADD_FAILURE() << problem;
    }
    EXPECT_EQ(failures, 0u);
}

}  // namespace
}  // namespace recomp
