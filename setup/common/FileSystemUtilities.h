#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace recomp::setup {

class FileSystemUtilities {
public:
    // True when path is root or lies below it, comparing names as the platform's file system does.
    static bool PathContains(const std::filesystem::path& root, const std::filesystem::path& path);
    // True when both name the same location, compared as the platform's file system does.
    static bool SamePath(const std::filesystem::path& a, const std::filesystem::path& b);
    // Replaces path through a temporary file in the same directory and a rename.
    static void WriteAtomic(const std::filesystem::path& path, std::string_view bytes);
    // 32 lower-case hexadecimal digits of a fresh random identifier.
    static std::string RandomHex32();
    static std::string ReadText(const std::filesystem::path& path);
    // Absolute, with "." and ".." segments removed and no trailing separator.
    static std::filesystem::path Absolute(const std::filesystem::path& path);
};

}  // namespace recomp::setup
