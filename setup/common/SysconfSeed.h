#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace recomp::setup {

// Puts a Wii SYSCONF into the runtime's NAND once, never over a valid one.
class SysconfSeed {
public:
    static constexpr uintmax_t kSize = 16384;

    static bool IsValidSysconf(const std::filesystem::path& path);
    static std::string InvalidMessage(const std::filesystem::path& path);
    static std::filesystem::path ResolveNandRoot(const std::optional<std::filesystem::path>& start);
    static std::optional<std::filesystem::path> FindDolphinSysconf();
    static std::vector<std::filesystem::path> DolphinUserDirectories();
    // Fails with the invalid-data error when EnsureSeeded would refuse the given file, so an
    // install can refuse it before it changes anything.
    static void CheckGiven(const std::optional<std::filesystem::path>& start,
                           const std::optional<std::filesystem::path>& given);
    static std::optional<std::filesystem::path> EnsureSeeded(const std::optional<std::filesystem::path>& start,
                                                             const std::optional<std::filesystem::path>& given,
                                                             const std::function<void(const std::string&)>& log);
};

}  // namespace recomp::setup
