#include "output/DataSectionGenerator.h"

#include <filesystem>
#include <iterator>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include "core/Text.h"
#include "core/TranslatorError.h"
#include "output/FileOutput.h"
#include "output/GeneratedText.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

constexpr size_t kSourceReserve = 8 * 1024 * 1024;

// Letters (Lu, Ll, Lt, Lm, Lo) and decimal digits beyond ASCII need the Unicode tables;
// the compiled pattern is built once and only read afterwards, so threads may share it.
class UnicodeWordCharacter {
public:
    UnicodeWordCharacter() {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(R"(\A[\p{L}\p{Nd}]\z)"), PCRE2_ZERO_TERMINATED,
                              PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
        if (code_ == nullptr) Fail(ErrorKind::BrokenInvariant, "The Unicode letter pattern does not compile.");
    }
    ~UnicodeWordCharacter() { pcre2_code_free(code_); }
    UnicodeWordCharacter(const UnicodeWordCharacter&) = delete;
    UnicodeWordCharacter& operator=(const UnicodeWordCharacter&) = delete;

    // `character` is one well-formed UTF-8 sequence.
    bool Matches(std::string_view character) const {
        pcre2_match_data* match = pcre2_match_data_create_from_pattern(code_, nullptr);
        int result = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(character.data()), character.size(), 0,
                                 PCRE2_NO_UTF_CHECK, match, nullptr);
        pcre2_match_data_free(match);
        return result >= 0;
    }

private:
    pcre2_code* code_ = nullptr;
};

bool IsAsciiLetterOrDigit(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::span<const uint8_t> BytesOf(const std::shared_ptr<const std::vector<uint8_t>>& data) {
    return data ? std::span<const uint8_t>(*data) : std::span<const uint8_t>();
}

}  // namespace

std::string DataSectionGenerator::SanitizeName(std::string_view text) {
    static const UnicodeWordCharacter unicodeWord;
    std::string name;
    name.reserve(text.size());
    for (size_t offset = 0; offset < text.size();) {
        Utf8Character character = DecodeUtf8At(text, offset);
        std::string_view bytes = text.substr(offset, character.Length);
        bool keep = character.CodePoint && (*character.CodePoint < 0x80 ? IsAsciiLetterOrDigit(*character.CodePoint)
                                                                        : unicodeWord.Matches(bytes));
        if (keep) name += bytes;
        else name += '_';
        offset += character.Length;
    }
    return name;
}

std::vector<DataSectionGenerator::DataSectionEntry> DataSectionGenerator::EntriesOf(const DolFile& dol) {
    std::vector<DataSectionEntry> entries;
    for (const DolSection& section : dol.Sections()) {
        if (section.Kind == DolSectionKind::Bss || !section.HasData() || section.Size == 0) continue;
        entries.push_back({SanitizeName(section.Name), section.Address, section.Data, "DOL"});
    }
    return entries;
}

void DataSectionGenerator::Generate(const DolFile& dol, const std::string& outputPath, const std::string& displayName,
                                    const std::optional<std::string>& includeDirectory) {
    std::vector<DataSectionEntry> entries = EntriesOf(dol);
    fs::path output(outputPath);
    fs::path directory = output.has_parent_path() ? output.parent_path() : fs::path(".");
    std::string stem = output.stem().string();
    std::string blobDirectory = (directory / (stem + "_blobs")).string();
    std::string assemblyPath = (directory / (stem + "_blobs.S")).string();
    WriteBlobFiles(entries, blobDirectory, includeDirectory.value_or(blobDirectory), assemblyPath);
    WriteSourceFile(entries, outputPath, dol.BssAddress(), dol.BssSize(), displayName);
}

const std::vector<std::string>& DataSectionGenerator::AssemblyHeaderLines() {
    // The second line names the default initialiser whatever the output is called.
    static const std::vector<std::string> lines = {"// AUTO-GENERATED - DO NOT EDIT",
                                                   "// Binary DOL/REL section payloads for data_sections_init.cpp."};
    return lines;
}

std::vector<AssemblyBlob> DataSectionGenerator::BlobsOf(const std::vector<DataSectionEntry>& entries) {
    std::vector<AssemblyBlob> blobs;
    blobs.reserve(entries.size());
    for (const DataSectionEntry& entry : entries) {
        blobs.push_back({entry.Name + ".bin", "kData_" + entry.Name, entry.Data,
                         fmt::format("{}: {} @ {} ({} bytes)", entry.Source, entry.Name, FormatAddress(entry.Address),
                                     BytesOf(entry.Data).size())});
    }
    return blobs;
}

void DataSectionGenerator::WriteBlobFiles(const std::vector<DataSectionEntry>& entries,
                                          const std::string& blobDirectory, const std::string& includeDirectory,
                                          const std::string& assemblyPath) {
    AssemblyBlobWriter::Write(assemblyPath, blobDirectory, includeDirectory, BlobsOf(entries), AssemblyHeaderLines());
}

std::string DataSectionGenerator::SourceFileText(const std::vector<DataSectionEntry>& entries, uint32_t bssAddress,
                                                 uint32_t bssSize, const std::string& displayName) {
    std::string text;
    text.reserve(kSourceReserve);
    auto out = std::back_inserter(text);
    fmt::format_to(out,
                   "// AUTO-GENERATED - DO NOT EDIT\n"
                   "// Data section initializer for {}\n"
                   "// This file embeds the DOL and REL data sections directly in the binary.\n"
                   "#include \"memory.h\"\n"
                   "#include <cstring>\n"
                   "#include <cstddef>\n"
                   "#include <cstdint>\n"
                   "#include <iostream>\n"
                   "\n"
                   "extern \"C\" {{\n",
                   GeneratedText::Comment(displayName));
    for (const DataSectionEntry& entry : entries) fmt::format_to(out, "extern const uint8_t kData_{}[];\n", entry.Name);
    fmt::format_to(out,
                   "}} // extern \"C\"\n"
                   "\n"
                   "namespace {{\n"
                   "bool g_dataInitialized = false;\n"
                   "}} // namespace\n"
                   "\n"
                   "extern \"C\" void InitializeDataSections() {{\n"
                   "    if (g_dataInitialized) return;\n"
                   "    g_dataInitialized = true;\n"
                   "\n"
                   "    std::cout << \"[runtime] Initializing embedded data sections...\" << std::endl;\n"
                   "\n");
    for (const DataSectionEntry& entry : entries) {
        const std::string& n = entry.Name;
        std::string address = Hex8(entry.Address);
        size_t size = BytesOf(entry.Data).size();
        fmt::format_to(out,
                       "    // {0} section: {1} @ 0x{2}\n"
                       "    constexpr size_t kSize_{1} = {3}u;\n"
                       "    if (Memory::Contains(0x{2}u, kSize_{1})) {{\n"
                       "        std::memcpy(Memory::GetPointer(0x{2}u, kSize_{1}),\n"
                       "                    kData_{1}, kSize_{1});\n"
                       "        std::cout << \"[runtime]   Loaded {1} ({3} bytes) @ 0x{2}\" << std::endl;\n"
                       "    }}\n"
                       "\n",
                       entry.Source, n, address, size);
    }
    if (bssSize != 0)
        fmt::format_to(out, "    // BSS section @ 0x{} ({} bytes) - memory already zero-initialized\n", Hex8(bssAddress),
                       bssSize);
    fmt::format_to(out,
                   "}}\n"
                   "\n"
                   "extern \"C\" bool IsDataSectionsInitialized() {{\n"
                   "    return g_dataInitialized;\n"
                   "}}\n");
    return text;
}

void DataSectionGenerator::WriteSourceFile(const std::vector<DataSectionEntry>& entries, const std::string& outputPath,
                                           uint32_t bssAddress, uint32_t bssSize, const std::string& displayName) {
    FileOutput::WriteTextIfChanged(outputPath, SourceFileText(entries, bssAddress, bssSize, displayName));
}

}  // namespace recomp
