#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/TranslationSourceBundleWriter.h"

namespace recomp {

// One function's C++ source in the production source bundle.
struct TranslationSourceBundleEntry {
    uint32_t EntryPoint = 0;
    std::string VirtualPath;  // relative to the output root, "/" separated
    std::string Source;
    // Set when read from a bundle; the writer ignores both and computes its own.
    std::optional<std::string> Sha256;
    int64_t SourceByteLength = -1;

    bool operator==(const TranslationSourceBundleEntry&) const = default;
};

// The C++ text of every emitted function in one binary file, so the build-shard emitter
// reads one file instead of one per function. Little-endian throughout:
//   "ZRQSRC01", int32 version 1, int32 entry count, then per entry: uint32 entry point,
//   int32 path length, path, int32 source length, 32-byte SHA-256 of the source, source.
class TranslationSourceBundle {
public:
    static constexpr std::string_view kMagic = "ZRQSRC01";
    static constexpr int32_t kVersion = 1;
    static constexpr int32_t kMaxPathBytes = 1024 * 1024;

    // Sweeps temporaries that a dead process left beside the target, then opens a new one.
    static std::unique_ptr<TranslationSourceBundleWriter> CreateWriter(const std::string& targetPath,
                                                                       int32_t expectedCount);
    // Refuses another magic or version, a corrupt or truncated source, a duplicate
    // (path, entry point) pair and trailing bytes.
    static TranslationSourceBundle Read(const std::string& path);

    const std::vector<TranslationSourceBundleEntry>& Entries() const { return entries_; }
    // The one entry of an entry point; null when there is none or more than one.
    const TranslationSourceBundleEntry* Find(uint32_t entryPoint) const;

private:
    std::vector<TranslationSourceBundleEntry> entries_;
    // Entry point -> index into entries_, or nothing once a second entry shares it.
    std::map<uint32_t, std::optional<size_t>> byEntryPoint_;
};

}  // namespace recomp
