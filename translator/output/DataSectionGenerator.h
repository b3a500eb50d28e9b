#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guest/DolFile.h"
#include "output/AssemblyBlobWriter.h"

namespace recomp {

// The data-section initialiser: at native start-up it copies every loaded DOL section
// that has bytes (text sections too) to its guest address, as the game's loader would.
// The bytes never pass through C++ text: each section is a blob file that the assembler
// embeds, so the generated source stays small whatever the sections' size.
class DataSectionGenerator {
public:
    struct DataSectionEntry {
        std::string Name;  // made safe for identifiers
        uint32_t Address = 0;
        std::shared_ptr<const std::vector<uint8_t>> Data;
        std::string Source;  // always "DOL"

        // Field-wise, the bytes compared by identity.
        bool operator==(const DataSectionEntry&) const = default;
    };

    // Writes <output> and, with D its directory and S its stem, D/S_blobs.S and the blobs
    // in D/S_blobs/. `includeDirectory` replaces the blob directory in the `.incbin` lines.
    static void Generate(const DolFile& dol, const std::string& outputPath, const std::string& displayName,
                         const std::optional<std::string>& includeDirectory = std::nullopt);

    // Every character that is not a Unicode letter or decimal digit becomes "_".
    static std::string SanitizeName(std::string_view text);

    static std::vector<DataSectionEntry> EntriesOf(const DolFile& dol);
    static std::vector<AssemblyBlob> BlobsOf(const std::vector<DataSectionEntry>& entries);
    static void WriteBlobFiles(const std::vector<DataSectionEntry>& entries, const std::string& blobDirectory,
                               const std::string& includeDirectory, const std::string& assemblyPath);
    static void WriteSourceFile(const std::vector<DataSectionEntry>& entries, const std::string& outputPath,
                                uint32_t bssAddress, uint32_t bssSize, const std::string& displayName);
    static std::string SourceFileText(const std::vector<DataSectionEntry>& entries, uint32_t bssAddress,
                                      uint32_t bssSize, const std::string& displayName);

    // The header lines of the assembly file.
    static const std::vector<std::string>& AssemblyHeaderLines();
};

}  // namespace recomp
