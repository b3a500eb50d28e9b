/*
 * Checks SHA-256 digests of bytes in memory and of files against known values and against each
 * other, including empty input and a file that does not exist.
 */
#include <gtest/gtest.h>

#include "core/TranslatorError.h"
#include "guest/ChecksumUtilities.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

TEST(ChecksumUtilities, KnownDigestsOfBytesAndFiles) {
    const std::string abc = "abc";
    const std::string abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(ChecksumUtilities::Sha256Hex({reinterpret_cast<const uint8_t*>(abc.data()), abc.size()}), abcDigest);
    EXPECT_EQ(ChecksumUtilities::Sha256Hex({}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    test::TempDir dir;
    EXPECT_EQ(ChecksumUtilities::Sha256HexOfFile(dir.Write("abc.bin", abc)), abcDigest);
    // Larger than one read block, so the streaming path joins blocks correctly.
    std::vector<uint8_t> big(300000);
    // Keeps the low byte of i * 7, so index 37 gives 259, stored as 3.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(ChecksumUtilities::Sha256HexOfFile(dir.Write("big.bin", big)), ChecksumUtilities::Sha256Hex(big));
    // A file that can't be opened must raise an error and not yield the digest of empty input.
    EXPECT_THROW(ChecksumUtilities::Sha256HexOfFile((dir.Path() / "none").string()), TranslatorError);
}

}  // namespace
}  // namespace recomp
