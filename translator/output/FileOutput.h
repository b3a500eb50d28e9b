#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace recomp {

// Write-if-changed output: a file whose bytes would not change is left untouched (its
// timestamp too), so the native build sees only real changes; a changed file is written
// to a temporary beside the target and renamed over it, so no reader sees a partial file.
class FileOutput {
public:
    static bool WriteTextIfChanged(const std::string& path, std::string_view text);
    static bool WriteBytesIfChanged(const std::string& path, std::span<const uint8_t> bytes);
    // Target's absolute path + ".tmp." + 32 random lower-case hex digits.
    static std::string TemporaryPathFor(const std::string& absoluteTarget);

private:
    static bool ContentEquals(const std::string& absolutePath, std::span<const uint8_t> bytes);
};

}  // namespace recomp
