/*
 * Checks generated text against a stored golden file, or, when the environment asks for it, writes
 * that text as the new golden file and passes without comparing.
 */
#include "GoldenFile.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/TestFiles.h"

namespace recomp::test {

void ExpectGolden(std::string_view relative, const std::string& actual) {
    const std::filesystem::path path = SourceDir() / "tests" / "golden" / std::filesystem::path(relative);
    const char* regen = std::getenv("RECOMP_REGEN_GOLDEN");
    if (regen != nullptr && std::string_view(regen) == "1") {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    // ASSERT returns from this helper only: a missing file skips the comparison, but the calling
    // test goes on.
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing; run scripts/regen-golden.sh";
    EXPECT_EQ(ReadFile(path), actual) << "golden file " << path;
}

}  // namespace recomp::test
