#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace recomp::setup {

// The kinds of failure the setup tells apart; a handler for InputOutput also
// handles its special cases (MissingFile, MissingDirectory).
enum class SetupErrorKind {
    InputOutput,
    MissingFile,
    MissingDirectory,
    InvalidData,
    InvalidOperation,
    InvalidArgument,
    PlatformNotSupported,
    TomlSyntax,
    Cancelled,
};

// One English sentence for the user; a missing file keeps its path beside the sentence.
class SetupError : public std::runtime_error {
public:
    SetupError(SetupErrorKind kind, const std::string& message, std::filesystem::path path = {})
        : std::runtime_error(message), kind_(kind), path_(std::move(path)) {}

    SetupErrorKind Kind() const { return kind_; }
    const std::filesystem::path& Path() const { return path_; }
    bool IsInputOutput() const {
        return kind_ == SetupErrorKind::InputOutput || kind_ == SetupErrorKind::MissingFile ||
               kind_ == SetupErrorKind::MissingDirectory;
    }

private:
    SetupErrorKind kind_;
    std::filesystem::path path_;
};

[[noreturn]] inline void Fail(SetupErrorKind kind, const std::string& message, std::filesystem::path path = {}) {
    throw SetupError(kind, message, std::move(path));
}

}  // namespace recomp::setup
