/*
 * Runs test::CheckDecode over the full 32-bit word space in parallel, and only when the
 * environment asks for it. Workers share just an atomic failure count and the text of one problem;
 * the final expectation reads both after parallel_for has returned, when no worker is still
 * writing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "PpcDecodeCheck.h"

namespace recomp {
namespace {

// All 2^32 words on every core. Opt in with RECOMP_LONG_TESTS=1 (ctest -L long).
TEST(PpcDecoderFullSweep, EveryWordDecodesAndPrints) {
    const char* optIn = std::getenv("RECOMP_LONG_TESTS");
    if (optIn == nullptr || std::string(optIn) != "1") GTEST_SKIP() << "set RECOMP_LONG_TESTS=1 to sweep all words";

    auto start = std::chrono::steady_clock::now();
    std::atomic<uint64_t> failures{0};
    std::mutex reportLock;
    std::string firstProblem;
    constexpr uint64_t kChunk = uint64_t{1} << 16;
    tbb::parallel_for(tbb::blocked_range<uint64_t>(0, (uint64_t{1} << 32) / kChunk),
                      [&](const tbb::blocked_range<uint64_t>& range) {
                          std::string buffer;
                          for (uint64_t chunk = range.begin(); chunk != range.end(); ++chunk) {
                              // The index is 64 bits wide because the last chunk, 65535, ends at
                              // 65536 * 65536 = 2^32, which a 32-bit counter could not reach.
                              for (uint64_t i = chunk * kChunk; i < (chunk + 1) * kChunk; ++i) {
                                  uint32_t word = static_cast<uint32_t>(i);
                                  // The address varies with the word so branch arithmetic wraps too.
                                  uint32_t address = (word * 2654435761u) & ~3u;
                                  std::string problem = test::CheckDecode(address, word, buffer);
                                  // Every failure is counted, but fetch_add returns 0 to just one
                                  // thread, so one message is kept even if millions of words fail.
                                  if (!problem.empty() && failures.fetch_add(1) == 0) {
                                      std::lock_guard lock(reportLock);
                                      firstProblem = problem;
                                  }
                              }
                          }
                      });
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fputs(fmt::format("swept 2^32 words in {:.1f} s\n", seconds).c_str(), stdout);
    EXPECT_EQ(failures.load(), 0u) << firstProblem;
}

}  // namespace
}  // namespace recomp
