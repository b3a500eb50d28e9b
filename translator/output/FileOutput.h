#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
    // Deletes the temporaries ("<name>.tmp." + 32 lower-case hex digits) that a process
    // stopped between writing and renaming left in the directories (not below them), and
    // returns how many went; a missing folder or a file that cannot go is left alone.
    static int32_t RemoveAbandonedTemporaries(const std::vector<std::string>& directories);

private:
    static bool ContentEquals(const std::string& absolutePath, std::span<const uint8_t> bytes);
};

}  // namespace recomp
