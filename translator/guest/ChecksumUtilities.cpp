/*
 * Computes SHA-256 through OpenSSL's EVP interface, for bytes in memory or for a file. Both entry
 * points create a context, feed it data and then finish it, so they give the same text for the
 * same bytes. A failing OpenSSL call is reported as a broken invariant, not as bad input.
 */
#include "guest/ChecksumUtilities.h"

#include <array>
#include <memory>

#include <openssl/evp.h>

#include "core/RegularFileReader.h"
#include "core/TranslatorError.h"

namespace recomp {
namespace {

// Ties the context's release to scope, so an exception thrown while reading a file does not leak
// it.
struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

DigestContext NewSha256() {
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        Fail(ErrorKind::BrokenInvariant, "SHA-256 digest could not be initialised.");
    return context;
}

void Update(EVP_MD_CTX* context, const void* data, size_t size) {
    // An empty span may carry a null pointer, so zero-sized input never reaches OpenSSL.
    if (size != 0 && EVP_DigestUpdate(context, data, size) != 1)
        Fail(ErrorKind::BrokenInvariant, "SHA-256 digest update failed.");
}

std::string Finish(EVP_MD_CTX* context) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1)
        Fail(ErrorKind::BrokenInvariant, "SHA-256 digest could not be finished.");
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: 0xA7 becomes "a7".
        hex.push_back(kDigits[digest[i] >> 4]);
        hex.push_back(kDigits[digest[i] & 0xF]);
    }
    return hex;
}

}  // namespace

std::string ChecksumUtilities::Sha256Hex(std::span<const uint8_t> bytes) {
    DigestContext context = NewSha256();
    Update(context.get(), bytes.data(), bytes.size());
    return Finish(context.get());
}

std::string ChecksumUtilities::Sha256HexOfFile(const std::string& path) {
    DigestContext context = NewSha256();
    RegularFileReader::ReadBlocks(path, "File could not be opened: " + path,
                                  [&](std::span<const char> bytes) { Update(context.get(), bytes.data(), bytes.size()); });
    return Finish(context.get());
}

}  // namespace recomp
