/*
 * Compares the wanted bytes with the file on disk and, only when they differ, builds a temporary
 * in the target's folder and renames it into place. Text goes through the byte writer unchanged,
 * so both share one sequence: normalise the name, compare, refuse special files, create folders,
 * write, close, rename. The comparison borrows buffers from a pool shared under a mutex, while
 * each thread has its own random generator for temporary names.
 */
#include "output/FileOutput.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/TranslatorError.h"

namespace recomp {
namespace {

// Serves both as the size of a comparison buffer and as the upper limit of a single write call.
constexpr size_t kBlockSize = 128 * 1024;

// Comparison buffers are pooled: the emission wave compares thousands of files and
// should not allocate a 128 KiB block for each.
class BufferPool {
public:
    // The caller owns the buffer until it hands it back through Return. The pool grows to the
    // largest number of buffers in use at once, and old contents are not cleared.
    std::unique_ptr<std::vector<char>> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) return std::make_unique<std::vector<char>>(kBlockSize);
        auto buffer = std::move(free_.back());
        free_.pop_back();
        return buffer;
    }
    void Return(std::unique_ptr<std::vector<char>> buffer) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(std::move(buffer));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<std::vector<char>>> free_;
};

BufferPool& Pool() {
    static BufferPool pool;
    return pool;
}

std::string RandomHex128() {
    // One generator per thread needs no lock, and each is seeded separately so that threads do not
    // produce the same names.
    thread_local std::mt19937_64 generator{std::random_device{}() ^
                                           (static_cast<uint64_t>(std::random_device{}()) << 32)};
    return fmt::format("{:016x}{:016x}", generator(), generator());
}

// Reads errno for the message, so it must be called before another library call can change it.
[[noreturn]] void FailIo(const std::string& what, const std::string& path) {
    throw TranslatorError(ErrorKind::InputOutput, fmt::format("{} '{}': {}", what, path, std::strerror(errno)),
                          path);
}

}  // namespace

std::string FileOutput::TemporaryPathFor(const std::string& absoluteTarget) {
    return absoluteTarget + ".tmp." + RandomHex128();
}

int32_t FileOutput::RemoveAbandonedTemporaries(const std::vector<std::string>& directories) {
    constexpr std::string_view kMarker = ".tmp.";
    constexpr size_t kDigits = 32;
    auto isTemporary = [&](const std::string& name) {
        // At least one character must precede the marker: "a.cpp.tmp." plus 32 digits has 42
        // characters, so the marker is looked for at 42 - 32 - 5 = 5. A bare ".tmp." plus 32
        // digits has only 37 and is refused.
        if (name.size() <= kMarker.size() + kDigits) return false;
        if (name.compare(name.size() - kDigits - kMarker.size(), kMarker.size(), kMarker) != 0) return false;
        for (size_t i = name.size() - kDigits; i < name.size(); ++i)
            if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
                return false;
        return true;
    };
    // Normalised absolute names in a set make "out" and "./out" one folder, which is then scanned
    // once.
    std::set<std::string> folders;
    for (const std::string& directory : directories)
        folders.insert(std::filesystem::absolute(directory).lexically_normal().string());
    int32_t removed = 0;
    for (const std::string& folder : folders) {
        std::error_code error;
        std::filesystem::directory_iterator entries(folder, error);
        if (error) continue;
        for (const std::filesystem::directory_entry& entry : entries) {
            // The name is tested first, so files with other names cost no type query; a folder
            // with a matching name is kept.
            if (!isTemporary(entry.path().filename().string()) || !entry.is_regular_file(error)) continue;
            if (std::filesystem::remove(entry.path(), error)) ++removed;
        }
    }
    return removed;
}

bool FileOutput::WriteTextIfChanged(const std::string& path, std::string_view text) {
    return WriteBytesIfChanged(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Whatever cannot be compared, such as a missing or unreadable file, counts as different and sends
// the caller on to the write. The size check settles most of the work without reading, and two
// empty contents are equal without entering the loop.
bool FileOutput::ContentEquals(const std::string& absolutePath, std::span<const uint8_t> bytes) {
    std::error_code error;
    auto status = std::filesystem::status(absolutePath, error);
    if (error || !std::filesystem::is_regular_file(status)) return false;
    auto size = std::filesystem::file_size(absolutePath, error);
    if (error || size != bytes.size()) return false;

    std::ifstream file(absolutePath, std::ios::binary);
    if (!file) return false;
    auto buffer = Pool().Take();
    bool equal = true;
    size_t offset = 0;
    while (offset < bytes.size()) {
        // A 300 KiB file is compared in pieces of 128, 128 and 44 KiB.
        size_t want = std::min(buffer->size(), bytes.size() - offset);
        file.read(buffer->data(), static_cast<std::streamsize>(want));
        auto got = static_cast<size_t>(file.gcount());
        // Getting no bytes here means that the file became shorter after its size was taken. The
        // loop is left by break, not return, so that the buffer still reaches the pool.
        if (got < 1 || std::memcmp(buffer->data(), bytes.data() + offset, got) != 0) {
            equal = false;
            break;
        }
        offset += got;
    }
    Pool().Return(std::move(buffer));
    return equal;
}

// Returns true if the file was written and false if it already held these bytes.
bool FileOutput::WriteBytesIfChanged(const std::string& path, std::span<const uint8_t> bytes) {
    std::string target = std::filesystem::absolute(path).lexically_normal().string();
    if (ContentEquals(target, bytes)) return false;
    // The rename would replace whatever the name stands for: a device node, a FIFO or a
    // folder's entry must never become a regular file.
    std::error_code error;
    auto status = std::filesystem::status(target, error);
    if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw TranslatorError(ErrorKind::InputOutput,
                              fmt::format("Could not replace '{}': it exists and is not a regular file.", target),
                              target);

    std::filesystem::path parent = std::filesystem::path(target).parent_path();
    std::filesystem::create_directories(parent, error);
    if (error)
        throw TranslatorError(ErrorKind::InputOutput,
                              fmt::format("Could not create directory '{}': {}", parent.string(), error.message()),
                              parent.string());

    // The temporary lies in the target's own folder, which keeps the rename within one directory
    // instead of crossing to another file system.
    std::string temporary = TemporaryPathFor(target);
    // O_EXCL makes an existing file of that name an error instead of overwriting it, and O_CLOEXEC
    // keeps the descriptor out of programs started meanwhile.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) FailIo("Could not create", temporary);
    // A failed write leaves nothing behind: the temporary goes, the target stays as it was.
    auto fail = [&](const char* what, const std::string& subject) {
        // close and unlink may change errno, but the message must give the reason for the original
        // failure.
        int saved = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        errno = saved;
        FailIo(what, subject);
    };
    size_t written = 0;
    while (written < bytes.size()) {
        size_t chunk = std::min(kBlockSize, bytes.size() - written);
        ssize_t result = ::write(fd, bytes.data() + written, chunk);
        if (result < 0) {
            // The call was interrupted before it wrote anything, so the same chunk is tried again.
            if (errno == EINTR) continue;
            fail("Could not write", temporary);
        }
        // A write may accept fewer bytes than offered; the next pass continues from there.
        written += static_cast<size_t>(result);
    }
    // close can report a write error that was delayed until now, so its result is checked before
    // the rename. Clearing fd first keeps the failure path from closing the descriptor twice.
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) fail("Could not close", temporary);
    if (std::rename(temporary.c_str(), target.c_str()) != 0) fail("Could not replace", target);
    return true;
}

}  // namespace recomp
