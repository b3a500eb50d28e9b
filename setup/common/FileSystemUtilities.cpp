/*
 * Path comparison and whole-file input and output for the setup code. Absolute brings a path into
 * one textual form, Comparable folds its letter case where the platform calls for it, and SamePath
 * and PathContains then work on text alone, so links are not resolved. WriteAtomic writes a
 * randomly named neighbour file and renames it over the target. Errors raised here carry the path
 * they concern.
 */
#include "common/FileSystemUtilities.h"

#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include "common/SetupError.h"

namespace recomp::setup {

namespace fs = std::filesystem;

namespace {

// The form in which two paths name the same file exactly when their texts are equal: the
// file systems of macOS and Windows ignore case by default, those of Linux do not, and a
// folder that differs only in case is another folder there.
std::string Comparable(const fs::path& path) {
    std::string text = FileSystemUtilities::Absolute(path).string();
#if defined(__APPLE__) || defined(_WIN32)
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
#endif
    return text;
}

}  // namespace

// Normalising keeps the separator of "/a/b/", which would make it differ from "/a/b", so it is cut
// off afterwards. The length test leaves "/" itself intact.
fs::path FileSystemUtilities::Absolute(const fs::path& path) {
    fs::path full = fs::absolute(path).lexically_normal();
    std::string text = full.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool FileSystemUtilities::SamePath(const fs::path& a, const fs::path& b) { return Comparable(a) == Comparable(b); }

bool FileSystemUtilities::PathContains(const fs::path& root, const fs::path& path) {
    std::string rootText = Comparable(root);
    std::string pathText = Comparable(path);
    if (pathText == rootText) return true;
    if (rootText == "/") return pathText.starts_with("/");
    // The separator after the root text is required because "/data/app2" also starts with
    // "/data/app" without lying below it.
    return pathText.size() > rootText.size() && pathText.starts_with(rootText) && pathText[rootText.size()] == '/';
}

std::string FileSystemUtilities::RandomHex32() {
    std::random_device device;
    std::string text;
    // Each draw is padded to eight digits, so small values do not shorten the result.
    for (int i = 0; i < 4; ++i) text += fmt::format("{:08x}", device());
    return text;
}

std::string FileSystemUtilities::ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(SetupErrorKind::InputOutput, fmt::format("Could not read {}.", path.string()), path);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void FileSystemUtilities::WriteAtomic(const fs::path& path, std::string_view bytes) {
    fs::path full = Absolute(path);
    fs::create_directories(full.parent_path());
    fs::path temporary = full.string() + ".tmp-" + RandomHex32();
    std::error_code ignored;
    try {
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            // Closing flushes the buffer, so a write that fails only then is still noticed before
            // the rename.
            out.close();
            if (!out) Fail(SetupErrorKind::InputOutput, fmt::format("Could not write {}.", temporary.string()), temporary);
        }
        fs::rename(temporary, full);
    } catch (...) {
        fs::remove(temporary, ignored);
        throw;
    }
    fs::remove(temporary, ignored);
}

}  // namespace recomp::setup
