#pragma once

#include <filesystem>
#include <string>

namespace recomp::setup {

// SHA-256 of a file's whole content as 64 lower-case hexadecimal digits.
std::string Sha256Of(const std::filesystem::path& path);

}  // namespace recomp::setup
