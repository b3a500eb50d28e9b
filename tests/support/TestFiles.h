#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace recomp::test {

// A fresh directory under the system temp folder, removed when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // Writes a file below the directory (parents created) and returns its absolute path.
    std::string Write(std::string_view relative, std::string_view contents) const;
    std::string Write(std::string_view relative, const std::vector<uint8_t>& bytes) const;

private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);
std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();

}  // namespace recomp::test
