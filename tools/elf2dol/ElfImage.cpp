/*
 * Reads a 32-bit big-endian PowerPC executable into section and symbol lists, and holds the
 * converter's plain file input and output. Load reads the file and hands the bytes to Parse, which
 * checks the identification, then walks the section headers, names the sections and finally reads
 * the symbols through them. The image keeps the whole file, and Bytes and HeaderBytes return views
 * into it that must not outlive it. The range checks happen in Parse, so those accessors rely on
 * them, and bad input ends in a ConversionError.
 */
#include "ElfImage.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace recomp::elf2dol {
namespace {

constexpr uint32_t kElfHeaderSize = 52;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kSymbolSize = 16;
constexpr uint16_t kMachinePpc = 20;
constexpr uint16_t kTypeExec = 2;

// Big-endian field reads that fail instead of reading past the end of the file.
class Reader {
public:
    // Keeps only a view, so the bytes must stay in place for as long as the reader is used.
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    void Require(uint64_t offset, uint64_t length, const char* what) const {
        // Callers build offsets and lengths from 32-bit and 16-bit file fields, so the 64-bit sum
        // cannot wrap and slip past the test.
        if (offset + length > bytes_.size())
            throw ConversionError(fmt::format("ELF {} at file offset 0x{:X} (+0x{:X}) lies beyond the end of the file",
                                              what, offset, length));
    }
    uint8_t U8(uint64_t offset) const {
        Require(offset, 1, "field");
        return bytes_[offset];
    }
    uint16_t U16(uint64_t offset) const {
        Require(offset, 2, "field");
        return static_cast<uint16_t>((bytes_[offset] << 8) | bytes_[offset + 1]);
    }
    uint32_t U32(uint64_t offset) const {
        Require(offset, 4, "field");
        return (uint32_t{bytes_[offset]} << 24) | (uint32_t{bytes_[offset + 1]} << 16) |
               (uint32_t{bytes_[offset + 2]} << 8) | uint32_t{bytes_[offset + 3]};
    }
    // A NUL-terminated name inside a string table section.
    std::string Name(const ElfSection& table, uint32_t offset) const {
        // An offset equal to the table size is rejected too, as no byte of the table is left
        // there.
        if (offset >= table.Size)
            throw ConversionError(fmt::format("ELF name offset 0x{:X} lies outside string table {}", offset, table.Name));
        uint64_t start = uint64_t{table.FileOffset} + offset;
        uint64_t end = uint64_t{table.FileOffset} + table.Size;
        Require(start, end - start, "string table");
        std::string name;
        // The end of the table stops the name as well, so an unterminated last string does not run
        // into the bytes that follow.
        for (uint64_t i = start; i < end && bytes_[i] != 0; ++i) name.push_back(static_cast<char>(bytes_[i]));
        return name;
    }

private:
    std::span<const uint8_t> bytes_;
};

}  // namespace

ElfImage ElfImage::Parse(std::vector<uint8_t> bytes) {
    ElfImage image;
    image.bytes_ = std::move(bytes);
    // The reader views the image's own vector, so it can be made only after the bytes were moved
    // in.
    Reader reader(image.bytes_);
    // Covers the whole 52-byte header at once, which is what permits the direct indexing of b
    // below.
    reader.Require(0, kElfHeaderSize, "header");
    const auto& b = image.bytes_;
    if (b[0] != 0x7F || b[1] != 'E' || b[2] != 'L' || b[3] != 'F') throw ConversionError("not an ELF file");
    if (b[4] != 1) throw ConversionError("not a 32-bit ELF file");
    if (b[5] != 2) throw ConversionError("not a big-endian ELF file");
    if (reader.U16(16) != kTypeExec) throw ConversionError("not a linked executable (ELF type is not EXEC)");
    if (reader.U16(18) != kMachinePpc) throw ConversionError("not a PowerPC ELF file");
    image.entry_ = reader.U32(24);
    const uint32_t programTable = reader.U32(28);
    const uint16_t programHeaderSize = reader.U16(42);
    const uint16_t programCount = reader.U16(44);
    // The end is at least the ELF header itself, and the program table can only extend it. A table
    // at 52 with three 32-byte entries ends at 148.
    uint64_t headersEnd = kElfHeaderSize;
    if (programCount != 0)
        headersEnd = std::max<uint64_t>(headersEnd, uint64_t{programTable} + uint64_t{programCount} * programHeaderSize);
    // HeaderBytes later takes this many bytes without a check of its own, so a truncated table has
    // to fail here.
    reader.Require(0, headersEnd, "program header table");
    image.headersEnd_ = static_cast<uint32_t>(headersEnd);
    uint32_t sectionTable = reader.U32(32);
    uint16_t sectionHeaderSize = reader.U16(46);
    uint16_t sectionCount = reader.U16(48);
    uint16_t namesIndex = reader.U16(50);
    if (sectionCount == 0) throw ConversionError("ELF file has no section headers");
    // Larger entries are accepted: the known 40 bytes are read from each, and the file's own entry
    // size is used as the stride.
    if (sectionHeaderSize < kSectionHeaderSize) throw ConversionError("ELF section header entries are too small");
    if (namesIndex >= sectionCount) throw ConversionError("ELF section name table index is out of range");

    std::vector<uint32_t> nameOffsets;
    for (uint32_t i = 0; i < sectionCount; ++i) {
        uint64_t at = uint64_t{sectionTable} + uint64_t{i} * sectionHeaderSize;
        reader.Require(at, kSectionHeaderSize, "section header");
        ElfSection section;
        nameOffsets.push_back(reader.U32(at));
        section.Type = reader.U32(at + 4);
        section.Flags = reader.U32(at + 8);
        section.Address = reader.U32(at + 12);
        section.FileOffset = reader.U32(at + 16);
        section.Size = reader.U32(at + 20);
        section.Link = reader.U32(at + 24);
        section.EntrySize = reader.U32(at + 36);
        // A NOBITS section's size describes memory, not the file, and the null section has no
        // contents. For the others this check lets Bytes cut out the range directly.
        if (section.HasFileBytes() && section.Type != 0) reader.Require(section.FileOffset, section.Size, "section");
        image.sections_.push_back(section);
    }
    // Names need a second pass because the table that holds them can sit at any index, and its
    // header must be known first. Section 0 keeps an empty name.
    const ElfSection names = image.sections_[namesIndex];
    for (uint32_t i = 0; i < sectionCount; ++i)
        if (i != 0) image.sections_[i].Name = reader.Name(names, nameOffsets[i]);

    for (const auto& table : image.sections_) {
        if (table.Type != elf::kShtSymtab) continue;
        // Sections are stored in header order, so the link is also an index into the vector.
        if (table.Link >= sectionCount) throw ConversionError("ELF symbol table names an invalid string table");
        const ElfSection strings = image.sections_[table.Link];
        // An entry size of zero would never advance the loop below, so it falls back to the
        // standard 16 bytes.
        uint32_t entrySize = table.EntrySize != 0 ? table.EntrySize : kSymbolSize;
        if (entrySize < kSymbolSize) throw ConversionError("ELF symbol table entries are too small");
        // Starts at the second entry because the first is the reserved null symbol. A 64-byte
        // table with 16-byte entries gives offsets 16, 32 and 48.
        for (uint32_t offset = entrySize; offset + kSymbolSize <= table.Size; offset += entrySize) {
            uint64_t at = uint64_t{table.FileOffset} + offset;
            ElfSymbol symbol;
            symbol.Name = reader.Name(strings, reader.U32(at));
            symbol.Value = reader.U32(at + 4);
            symbol.Size = reader.U32(at + 8);
            uint8_t info = reader.U8(at + 12);
            // The low four bits hold the type and the high four the binding: 0x12 gives type 2, a
            // function, and binding 1.
            symbol.Type = info & 0xF;
            symbol.Bind = info >> 4;
            symbol.SectionIndex = reader.U16(at + 14);
            image.symbols_.push_back(std::move(symbol));
        }
    }
    return image;
}

std::span<const uint8_t> ElfImage::HeaderBytes() const { return std::span(bytes_).first(headersEnd_); }

ElfImage ElfImage::Load(const std::string& path) { return Parse(ReadBinaryFile(path)); }

std::span<const uint8_t> ElfImage::Bytes(const ElfSection& section) const {
    // The file offset and size of a NOBITS section do not describe a stored range, so they must
    // not be used to cut one.
    if (!section.HasFileBytes()) return {};
    return std::span<const uint8_t>(bytes_).subspan(section.FileOffset, section.Size);
}

// The stream iterators copy raw characters without skipping whitespace. An empty file gives an
// empty vector, which Parse then rejects at its header check.
std::vector<uint8_t> ReadBinaryFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ConversionError(fmt::format("cannot open {}", path));
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBinaryFile(const std::string& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw ConversionError(fmt::format("cannot create {}", path));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Written data may still sit in the stream's buffer, so success is judged after the flush. The
    // stream state also keeps an error from the write itself.
    if (!out.flush()) throw ConversionError(fmt::format("cannot write {}", path));
}

}  // namespace recomp::elf2dol
