/*
 * Loads a whole file into memory and reports a folder, a failed open or a read error as a
 * TranslatorError carrying the path. ReadText builds on ReadAll, so both fail in the same way.
 */
#include "output/FileInput.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "core/TranslatorError.h"

namespace recomp {

std::string FileInput::ReadAll(const std::string& path) {
    // A folder opens like a file here and reads as empty text; say what it is instead.
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw TranslatorError(ErrorKind::InputOutput, fmt::format("Could not read '{}': it is a directory.", path), path);
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // Only ENOENT counts as a missing file; a permission failure, for example, becomes an
        // input/output error.
        ErrorKind kind = errno == ENOENT ? ErrorKind::MissingFile : ErrorKind::InputOutput;
        throw TranslatorError(kind, fmt::format("Could not open '{}': {}", path, std::strerror(errno)), path);
    }
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) throw TranslatorError(ErrorKind::InputOutput, fmt::format("Could not read '{}'.", path), path);
    return bytes;
}

std::string FileInput::ReadText(const std::string& path) {
    std::string text = ReadAll(path);
    // The mark is dropped once and only at the very start, so a second one stays in the text.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return text;
}

}  // namespace recomp
