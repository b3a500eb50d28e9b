/*
 * Writes binary payloads as separate files, together with an assembly file that embeds them
 * through .incbin. Write stores the blobs first, then removes old ones, and finally writes the
 * text built by AssemblyText. Blobs are written under blobDirectory but named in the text under
 * includeDirectory, so both must lead to the same files when the assembler runs.
 */
#include "output/AssemblyBlobWriter.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/Text.h"
#include "core/TranslatorError.h"
#include "guest/ChecksumUtilities.h"
#include "output/FileOutput.h"
#include "output/GeneratedText.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

// Normalises by text alone, so the paths written and the paths listed later get the same spelling
// and can be compared as strings.
std::string AbsolutePath(const fs::path& path) { return fs::absolute(path).lexically_normal().string(); }

[[noreturn]] void FailFileSystem(std::string_view what, const fs::path& path, const std::error_code& error) {
    throw TranslatorError(ErrorKind::InputOutput, fmt::format("{} '{}': {}", what, path.string(), error.message()),
                          path.string());
}

// Backslashes become forward slashes, so the path in the .incbin line looks the same whichever
// separator the host uses.
std::string IncludePath(const std::string& includeDirectory, const std::string& fileName) {
    std::string path = AbsolutePath(fs::path(includeDirectory) / fileName);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Blobs of sections that the current DOL no longer has would otherwise linger and, worse,
// look current to anyone reading the directory.
void DeleteStaleBlobs(const fs::path& blobDirectory, const std::vector<std::string>& current) {
    std::error_code error;
    fs::directory_iterator entries(blobDirectory, error);
    if (error) FailFileSystem("Could not list", blobDirectory, error);
    for (const fs::directory_entry& entry : entries) {
        const fs::path& path = entry.path();
        // Looks only at regular files directly in the directory whose extension is exactly ".bin".
        // An entry whose type cannot be read is left alone.
        if (!entry.is_regular_file(error) || path.extension() != ".bin") continue;
        std::string absolute = AbsolutePath(path);
        // Case is ignored because a file system may list a blob under an older spelling of its
        // name; an exact comparison would then delete the blob just written.
        bool wanted = std::any_of(current.begin(), current.end(),
                                  [&](const std::string& kept) { return EqualsIgnoreCase(kept, absolute); });
        if (wanted) continue;
        // remove returns false without an error when the file is already gone, and that is no
        // failure.
        if (!fs::remove(path, error) && error) FailFileSystem("Could not delete", path, error);
    }
}

}  // namespace

const AssemblyDialect& HostAssemblyDialect() {
#if defined(__APPLE__)
    return kMachOAssembly;
#else
    return kElfAssembly;
#endif
}

std::string AssemblyBlobWriter::AssemblyText(const std::string& includeDirectory,
                                             const std::vector<AssemblyBlob>& blobs,
                                             const std::vector<std::string>& headerLines,
                                             const AssemblyDialect& dialect) {
    std::string text;
    for (const std::string& line : headerLines) fmt::format_to(std::back_inserter(text), "{}\n", line);
    fmt::format_to(std::back_inserter(text), "{}\n\n", dialect.SectionDirective);
    for (const AssemblyBlob& blob : blobs) {
        // Missing Data counts as zero bytes. Write does the same, so the hash in the text matches
        // the empty file on disk.
        std::span<const uint8_t> bytes = blob.Data ? std::span<const uint8_t>(*blob.Data) : std::span<const uint8_t>();
        // The hash makes the text change whenever a blob's bytes change, although .incbin names
        // only the path; otherwise the assembly file would stay as it was. ".p2align 4" aligns
        // each blob to 2^4 = 16 bytes. The prefix goes on both the .globl line and the label, so
        // "Foo" becomes "_Foo" in Mach-O.
        fmt::format_to(std::back_inserter(text),
                       "// {}; sha256={}\n"
                       ".p2align 4\n"
                       ".globl {}{}\n"
                       "{}{}:\n"
                       ".incbin \"{}\"\n"
                       "\n",
                       GeneratedText::Comment(blob.Comment), ChecksumUtilities::Sha256Hex(bytes),
                       dialect.SymbolPrefix, blob.Symbol, dialect.SymbolPrefix, blob.Symbol,
                       GeneratedText::AssemblyString(IncludePath(includeDirectory, blob.FileName)));
    }
    text += dialect.Trailer;
    return text;
}

void AssemblyBlobWriter::Write(const std::string& assemblyPath, const std::string& blobDirectory,
                               const std::string& includeDirectory, const std::vector<AssemblyBlob>& blobs,
                               const std::vector<std::string>& headerLines, const AssemblyDialect& dialect) {
    std::error_code error;
    fs::create_directories(blobDirectory, error);
    if (error) FailFileSystem("Could not create directory", blobDirectory, error);

    std::vector<std::string> written;
    written.reserve(blobs.size());
    for (const AssemblyBlob& blob : blobs) {
        std::string path = AbsolutePath(fs::path(blobDirectory) / blob.FileName);
        std::span<const uint8_t> bytes = blob.Data ? std::span<const uint8_t>(*blob.Data) : std::span<const uint8_t>();
        FileOutput::WriteBytesIfChanged(path, bytes);
        written.push_back(std::move(path));
    }
    // With an empty blob list this removes every regular ".bin" file in the directory, so the
    // directory must not hold such files of other origin.
    DeleteStaleBlobs(blobDirectory, written);
    // Last: by the time the assembly file names a blob, the blob is on disk.
    FileOutput::WriteTextIfChanged(assemblyPath, AssemblyText(includeDirectory, blobs, headerLines, dialect));
}

}  // namespace recomp
