/*
 * Gives tests a scratch directory that lives as long as its object, and reads whole files back.
 * Writing and reading use binary mode, so line ends and raw bytes are compared exactly as stored.
 */
#include "support/TestFiles.h"

#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>

namespace recomp::test {

TempDir::TempDir() {
    std::random_device device;
    // Two 32-bit random numbers give 16 hex digits, so test processes running at once do not share
    // a directory.
    path_ = std::filesystem::temp_directory_path() / fmt::format("recomp-test-{:08x}{:08x}", device(), device());
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The overload with an error code keeps the destructor from throwing when something cannot be
    // deleted.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(std::string_view relative, std::string_view contents) const {
    std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    // Replaces an existing file of the same name.
    std::ofstream out(file, std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return file.string();
}

std::string TempDir::Write(std::string_view relative, const std::vector<uint8_t>& bytes) const {
    return Write(relative, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    // A file that cannot be opened gives an empty string, just like an empty file.
    contents << in.rdbuf();
    return contents.str();
}

std::filesystem::path SourceDir() { return RECOMP_SOURCE_DIR; }
std::filesystem::path BinaryDir() { return RECOMP_BINARY_DIR; }

}  // namespace recomp::test
