/*
 * Reads files through POSIX calls in bounded blocks. Require makes only the path check; ReadBlocks
 * repeats that check, opens the file, checks the descriptor as well and then loops over the size
 * found there. ReadAll is ReadBlocks with a consumer that appends. Failures leave as
 * TranslatorError, and the OpenFile on the stack closes the descriptor on every way out.
 */
#include "core/RegularFileReader.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/TranslatorError.h"

namespace recomp {
namespace {

constexpr size_t kBlockSize = 1 << 17;

[[noreturn]] void FailCannotRead(const std::string& path, int error) {
    throw TranslatorError(ErrorKind::InputOutput, fmt::format("File {} cannot be read: {}.", path, std::strerror(error)),
                          path);
}

[[noreturn]] void FailNotRegular(const std::string& path) {
    throw TranslatorError(ErrorKind::InputOutput, fmt::format("File {} is not a regular file.", path), path);
}

// ENOTDIR means a parent in the path is not a folder, so nothing can exist at the path either.
bool IsMissing(int error) { return error == ENOENT || error == ENOTDIR; }

// The file descriptor and the size to read, after both checks.
struct OpenFile {
    int Descriptor = -1;
    uint64_t Size = 0;
    // ReadBlocks owns the object before Open fills it, so a throw from the checks after ::open
    // still closes the descriptor.
    ~OpenFile() {
        if (Descriptor >= 0) ::close(Descriptor);
    }
};

void Probe(const std::string& path, const std::string& missingMessage) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        int error = errno;
        if (IsMissing(error)) throw TranslatorError(ErrorKind::MissingFile, missingMessage, path);
        FailCannotRead(path, error);
    }
    // Checked before opening, since merely opening a device can have effects. stat follows
    // symbolic links, so a link to a regular file passes.
    if (!S_ISREG(status.st_mode)) FailNotRegular(path);
}

void Open(const std::string& path, const std::string& missingMessage, OpenFile& file) {
    Probe(path, missingMessage);
    // Non-blocking, so that a FIFO put in the file's place after the check cannot hang
    // the open; the descriptor's own status decides.
    file.Descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.Descriptor < 0) {
        int error = errno;
        if (IsMissing(error)) throw TranslatorError(ErrorKind::MissingFile, missingMessage, path);
        FailCannotRead(path, error);
    }
    struct stat status {};
    if (::fstat(file.Descriptor, &status) != 0) FailCannotRead(path, errno);
    if (!S_ISREG(status.st_mode)) FailNotRegular(path);
    file.Size = static_cast<uint64_t>(status.st_size);
}

}  // namespace

void RegularFileReader::Require(const std::string& path, const std::string& missingMessage) {
    Probe(path, missingMessage);
}

void RegularFileReader::ReadBlocks(const std::string& path, const std::string& missingMessage,
                                   const std::function<void(std::span<const char>)>& consume) {
    OpenFile file;
    Open(path, missingMessage, file);
    // A file of 300000 bytes gets a block of 131072 and, with full reads, arrives as 131072,
    // 131072 and 37856 bytes. An empty file gets an empty block, and `consume` is never called.
    std::vector<char> block(static_cast<size_t>(std::min<uint64_t>(kBlockSize, file.Size)));
    uint64_t remaining = file.Size;
    while (remaining > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), remaining));
        ssize_t got = ::read(file.Descriptor, block.data(), want);
        if (got < 0) {
            if (errno == EINTR) continue;
            FailCannotRead(path, errno);
        }
        if (got == 0) break;  // the file shrank since it was opened
        // The next read overwrites the block, so `consume` must copy whatever it wants to keep. A
        // short read is fine: only the bytes received are passed on and counted.
        consume(std::span<const char>(block.data(), static_cast<size_t>(got)));
        remaining -= static_cast<uint64_t>(got);
    }
}

std::string RegularFileReader::ReadAll(const std::string& path, const std::string& missingMessage) {
    std::string contents;
    ReadBlocks(path, missingMessage, [&](std::span<const char> bytes) { contents.append(bytes.data(), bytes.size()); });
    return contents;
}

}  // namespace recomp
