/*
 * Stores many translated sources in one binary file and reads them back with a checksum test for
 * each. The file holds the magic, version and entry count, then for each entry its address, path
 * length, path, source length, SHA-256 digest and source, with integers in little-endian order. A
 * writer is told the count first, takes the entries in ascending order through Write, and puts the
 * file in place only in Complete; otherwise Dispose removes the temporary. Read checks lengths,
 * digests, duplicates and the end of the file before it returns a bundle that Find can search by
 * address.
 */
#include "output/TranslationSourceBundle.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/Text.h"
#include "core/TranslatorError.h"
#include "guest/ChecksumUtilities.h"
#include "output/FileOutput.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

constexpr size_t kStreamBuffer = 4096;
constexpr size_t kDigestBytes = 32;

using Digest = std::array<uint8_t, kDigestBytes>;

// Turns the hexadecimal digest into raw bytes, two digits at a time: digits 0 and 1 give byte 0,
// digits 62 and 63 byte 31. This relies on Sha256Hex giving 64 valid digits, as the parsed value
// is used without a test.
Digest Sha256Of(std::string_view bytes) {
    std::string hex = ChecksumUtilities::Sha256Hex({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    Digest digest{};
    for (size_t i = 0; i < kDigestBytes; ++i) digest[i] = static_cast<uint8_t>(*ParseHexUInt32(hex.substr(2 * i, 2)));
    return digest;
}

std::string HexOf(const Digest& digest) {
    std::string hex;
    hex.reserve(2 * kDigestBytes);
    for (uint8_t byte : digest) fmt::format_to(std::back_inserter(hex), "{:02x}", byte);
    return hex;
}

[[noreturn]] void FailIo(std::string_view what, const std::string& path) {
    throw TranslatorError(ErrorKind::InputOutput, fmt::format("{} '{}': {}", what, path, std::strerror(errno)), path);
}

[[noreturn]] void FailComplete() { Fail(ErrorKind::BrokenInvariant, "Translation source bundle writer is complete."); }

// Leftovers of a process that died while writing: "<target name>.tmp.*" beside the target.
void SweepAbandonedTemporaries(const fs::path& target) {
    // The random part is not checked, so a name with anything after this prefix matches.
    std::string prefix = target.filename().string() + ".tmp.";
    std::error_code error;
    fs::directory_iterator entries(target.parent_path(), error);
    if (error) return;
    for (const fs::directory_entry& entry : entries) {
        if (!entry.path().filename().string().starts_with(prefix)) continue;
        if (!entry.is_regular_file(error)) continue;
        fs::remove(entry.path(), error);  // one that cannot go is left for a later sweep
    }
}

// Sequential reads that know how much of the file is left, so a corrupt length never
// makes us allocate more than the file could hold.
class BundleReader {
public:
    // The size is taken once, on opening, and is what Remaining measures against.
    explicit BundleReader(const std::string& path) : path_(path) {
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr) {
            if (errno == ENOENT)
                throw TranslatorError(ErrorKind::MissingFile,
                                      fmt::format("Translation source bundle '{}' was not found.", path), path);
            FailIo("Could not open translation source bundle", path);
        }
        std::setvbuf(file_, nullptr, _IOFBF, kStreamBuffer);
        struct stat info {};
        if (::fstat(::fileno(file_), &info) != 0) FailIo("Could not read translation source bundle", path);
        size_ = static_cast<uint64_t>(info.st_size);
    }
    ~BundleReader() { std::fclose(file_); }
    BundleReader(const BundleReader&) = delete;
    BundleReader& operator=(const BundleReader&) = delete;

    // The comparison keeps the unsigned subtraction from wrapping to a huge value if the file grew
    // after its size was taken and reading went past it.
    uint64_t Remaining() const { return size_ > position_ ? size_ - position_ : 0; }

    // Reads up to `size` bytes; fewer only at the end of the file.
    size_t ReadSome(void* data, size_t size) {
        size_t got = std::fread(data, 1, size, file_);
        // fread returns a short count both at the end of the file and on an error; only the error
        // throws here, and callers judge the short count themselves.
        if (got < size && std::ferror(file_)) FailIo("Could not read translation source bundle", path_);
        position_ += got;
        return got;
    }

    // For fields that must be present in full: a short read is an end-of-data error.
    void ReadExact(void* data, size_t size) {
        if (ReadSome(data, size) != size)
            throw TranslatorError(ErrorKind::EndOfData,
                                  fmt::format("Unexpected end of translation source bundle '{}'.", path_), path_);
    }

    uint32_t ReadUInt32() {
        std::array<uint8_t, 4> bytes{};
        ReadExact(bytes.data(), bytes.size());
        // Putting the value together byte by byte gives the same result on any host: the bytes 00
        // 31 00 80 become 0x80003100.
        return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
    }
    int32_t ReadInt32() { return static_cast<int32_t>(ReadUInt32()); }

    // Tries to read instead of comparing sizes, which uses up a byte if there is one, so it fits
    // only as the last step.
    bool AtEnd() {
        uint8_t probe;
        return ReadSome(&probe, 1) == 0;
    }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
};

}  // namespace

TranslationSourceBundleWriter::TranslationSourceBundleWriter(const std::string& targetPath, int32_t expectedCount,
                                                             std::string_view magic, int32_t version) {
    // Checked before the file system is touched, so a bad count creates no folder and no file.
    if (expectedCount < 0)
        throw TranslatorError(ErrorKind::ArgumentOutOfRange,
                              fmt::format("entryCount must not be negative; got {}.", expectedCount), "entryCount");
    fs::path target = fs::absolute(targetPath).lexically_normal();
    targetPath_ = target.string();
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error)
        throw TranslatorError(ErrorKind::InputOutput,
                              fmt::format("Could not create directory '{}': {}", target.parent_path().string(),
                                          error.message()),
                              target.parent_path().string());
    // The sweep must come before this writer creates its own temporary, whose name has the same
    // prefix. For the same reason a target takes only one writer at a time.
    SweepAbandonedTemporaries(target);

    temporaryPath_ = FileOutput::TemporaryPathFor(targetPath_);
    expected_ = expectedCount;
    file_ = std::fopen(temporaryPath_.c_str(), "w+b");
    if (file_ == nullptr) FailIo("Could not create", temporaryPath_);
    std::setvbuf(file_, nullptr, _IOFBF, kStreamBuffer);
    // The destructor does not run for an object whose constructor throws, so a failed header write
    // has to close and remove the temporary here.
    try {
        WriteBytes(magic.data(), magic.size());
        WriteInt32(static_cast<uint32_t>(version));
        WriteInt32(static_cast<uint32_t>(expectedCount));
    } catch (...) {
        Dispose();
        throw;
    }
}

TranslationSourceBundleWriter::~TranslationSourceBundleWriter() { Dispose(); }

// A size of zero skips the call, so an empty path or source is valid. The bytes may still sit in
// the stream's buffer, and a late error then shows up in Complete.
void TranslationSourceBundleWriter::WriteBytes(const void* data, size_t size) {
    if (size != 0 && std::fwrite(data, 1, size, file_) != size) FailIo("Could not write", temporaryPath_);
}

// Takes the bit pattern as unsigned, so signed fields are cast by the caller and the shifts are
// well defined.
void TranslationSourceBundleWriter::WriteInt32(uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    WriteBytes(bytes, sizeof bytes);
}

// All checks come before the first byte is written, so a refused entry leaves the file at the end
// of the previous one.
void TranslationSourceBundleWriter::Write(const TranslationSourceBundleEntry& entry) {
    // A writer created for zero entries accepts none and goes straight to Complete.
    if (completed_ || file_ == nullptr || written_ >= expected_) FailComplete();
    std::string path = entry.VirtualPath;
    // Separators are unified before the order test, so "a\\b.cpp" and "a/b.cpp" count as the same
    // path.
    std::replace(path.begin(), path.end(), '\\', '/');
    // The order must rise strictly by address, then by path. After address 0x80003100 with
    // "a.cpp", the same address with "b.cpp" is accepted, but "a.cpp" again is refused, which also
    // rules out duplicates.
    if (previousKey_ && (entry.EntryPoint < previousKey_->first ||
                         (entry.EntryPoint == previousKey_->first && !(path > previousKey_->second))))
        Fail(ErrorKind::InvalidData,
             "Translation source bundle entries must be written in deterministic address/path order.");
    // The reader refuses these lengths, so writing them would only produce a bundle that
    // cannot be read back.
    if (path.size() > static_cast<size_t>(TranslationSourceBundle::kMaxPathBytes) ||
        entry.Source.size() > static_cast<size_t>(INT32_MAX))
        Fail(ErrorKind::InvalidData, fmt::format("Translation source {} '{}' is too large for the bundle.",
                                                 FormatAddress(entry.EntryPoint), path));

    Digest digest = Sha256Of(entry.Source);
    // The order and widths of these fields must match what Read expects; a change here needs the
    // same change there and a new version number.
    WriteInt32(entry.EntryPoint);
    WriteInt32(static_cast<uint32_t>(path.size()));
    WriteBytes(path.data(), path.size());
    WriteInt32(static_cast<uint32_t>(entry.Source.size()));
    WriteBytes(digest.data(), digest.size());
    WriteBytes(entry.Source.data(), entry.Source.size());
    previousKey_.emplace(entry.EntryPoint, std::move(path));
    ++written_;
}

// A wrong count throws while the file is still open, so missing entries can still be added. Once
// the file has been closed here, a second call fails.
void TranslationSourceBundleWriter::Complete() {
    if (completed_ || file_ == nullptr) FailComplete();
    if (written_ != expected_)
        Fail(ErrorKind::BrokenInvariant, fmt::format("Translation source bundle expected {} entries but received {}.",
                                                     expected_, written_));
    // Ownership is taken from the member first, so that Dispose cannot close the stream again if a
    // later step throws.
    std::FILE* file = std::exchange(file_, nullptr);
    bool flushed = std::fflush(file) == 0;
    // fclose runs even after a failed flush, so the stream is released in both cases, and either
    // failure stops the rename.
    if (std::fclose(file) != 0 || !flushed) FailIo("Could not write", temporaryPath_);
    if (std::rename(temporaryPath_.c_str(), targetPath_.c_str()) != 0) FailIo("Could not replace", targetPath_);
    // Set only after the rename; until then Dispose treats the temporary as unfinished and removes
    // it.
    completed_ = true;
}

// May run more than once, for example by hand and then from the destructor: the stream is closed
// only the first time, and a temporary that no longer exists is ignored.
void TranslationSourceBundleWriter::Dispose() noexcept {
    if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
    if (!completed_ && !temporaryPath_.empty()) {
        std::error_code ignored;
        fs::remove(temporaryPath_, ignored);
    }
}

std::unique_ptr<TranslationSourceBundleWriter> TranslationSourceBundle::CreateWriter(const std::string& targetPath,
                                                                                     int32_t expectedCount) {
    return std::make_unique<TranslationSourceBundleWriter>(targetPath, expectedCount, kMagic, kVersion);
}

TranslationSourceBundle TranslationSourceBundle::Read(const std::string& path) {
    BundleReader reader(path);
    std::array<char, kMagic.size()> magic{};
    // ReadSome is used so that a file too short for the magic is reported as unsupported and not
    // as ended early.
    bool magicMatches = reader.ReadSome(magic.data(), magic.size()) == magic.size() &&
                        std::string_view(magic.data(), magic.size()) == kMagic;
    if (!magicMatches || reader.ReadInt32() != kVersion)
        Fail(ErrorKind::InvalidData, fmt::format("Unsupported translation source bundle '{}'.", path));
    int32_t count = reader.ReadInt32();
    if (count < 0) Fail(ErrorKind::InvalidData, "Negative translation source bundle entry count.");

    TranslationSourceBundle bundle;
    // Identity is path and address together: one path may appear under several addresses and one
    // address with several paths, but the same pair only once.
    std::set<std::pair<std::string, uint32_t>> seen;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t entryPoint = reader.ReadUInt32();
        int32_t pathLength = reader.ReadInt32();
        // Tested before the string is allocated, against the same limit that the writer keeps.
        if (pathLength < 0 || pathLength > kMaxPathBytes)
            Fail(ErrorKind::InvalidData, "Invalid translation bundle string length.");
        std::string virtualPath(static_cast<size_t>(pathLength), '\0');
        reader.ReadExact(virtualPath.data(), virtualPath.size());

        int32_t sourceLength = reader.ReadInt32();
        Digest stored{};
        // A short digest is not an error yet; it is reported below as a corrupt entry, with its
        // address, once the length's sign has been checked.
        size_t digestBytes = reader.ReadSome(stored.data(), stored.size());
        if (sourceLength < 0) Fail(ErrorKind::InvalidData, "Negative translation source length.");
        auto corrupt = [&] {
            Fail(ErrorKind::InvalidData,
                 fmt::format("Translation source {} is truncated or corrupt.", FormatAddress(entryPoint)));
        };
        // A length of 1,000,000 with 200 bytes left is refused here, before the memory for it is
        // requested.
        if (digestBytes != stored.size() || static_cast<uint64_t>(sourceLength) > reader.Remaining()) corrupt();
        std::string source(static_cast<size_t>(sourceLength), '\0');
        if (reader.ReadSome(source.data(), source.size()) != source.size() || Sha256Of(source) != stored) corrupt();

        if (!seen.emplace(virtualPath, entryPoint).second)
            Fail(ErrorKind::InvalidData, fmt::format("Duplicate translation source {} '{}'.",
                                                     FormatAddress(entryPoint), virtualPath));
        bundle.entries_.push_back({entryPoint, std::move(virtualPath), std::move(source), HexOf(stored), sourceLength});
    }
    // Extra bytes after the last counted entry mean that the count and the contents disagree, so
    // the whole bundle is refused.
    if (!reader.AtEnd()) Fail(ErrorKind::InvalidData, "Translation source bundle has trailing data.");

    // Positions are stored instead of pointers, so they stay valid when the bundle is moved.
    for (size_t i = 0; i < bundle.entries_.size(); ++i) {
        auto [slot, added] = bundle.byEntryPoint_.try_emplace(bundle.entries_[i].EntryPoint, i);
        // An address with several entries has no single answer, so its slot is emptied but kept.
        // If entries 0 and 1 share an address, the slot holds 0 and is then cleared; a third finds
        // the slot taken and clears it again.
        if (!added) slot->second.reset();
    }
    return bundle;
}

// Null means either an unknown address or one shared by several entries. Otherwise the pointer
// leads into this bundle's own entries and must not outlive it.
const TranslationSourceBundleEntry* TranslationSourceBundle::Find(uint32_t entryPoint) const {
    auto slot = byEntryPoint_.find(entryPoint);
    if (slot == byEntryPoint_.end() || !slot->second) return nullptr;
    return &entries_[*slot->second];
}

}  // namespace recomp
