#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace recomp::elf2dol {

// Every failure of the converter: the message says what is wrong with which input.
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The few ELF constants the converter needs; values from the ELF32 format.
namespace elf {
constexpr uint32_t kShtProgbits = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShtNobits = 8;
constexpr uint32_t kShfWrite = 0x1;
constexpr uint32_t kShfAlloc = 0x2;
constexpr uint32_t kShfExecInstr = 0x4;
constexpr uint32_t kShfTls = 0x400;
constexpr uint8_t kSttFunc = 2;
constexpr uint16_t kShnUndef = 0;
constexpr uint16_t kShnLoReserve = 0xFF00;
}  // namespace elf

struct ElfSection {
    std::string Name;
    uint32_t Type = 0;
    uint32_t Flags = 0;
    uint32_t Address = 0;
    uint32_t FileOffset = 0;
    uint32_t Size = 0;
    uint32_t Link = 0;
    uint32_t EntrySize = 0;

    bool IsAllocated() const { return (Flags & elf::kShfAlloc) != 0; }
    bool IsExecutable() const { return (Flags & elf::kShfExecInstr) != 0; }
    bool IsTls() const { return (Flags & elf::kShfTls) != 0; }
    bool HasFileBytes() const { return Type != elf::kShtNobits; }
    bool operator==(const ElfSection&) const = default;
};

struct ElfSymbol {
    std::string Name;
    uint32_t Value = 0;
    uint32_t Size = 0;
    uint8_t Type = 0;
    uint8_t Bind = 0;
    uint16_t SectionIndex = 0;
    bool operator==(const ElfSymbol&) const = default;
};

// A linked 32-bit big-endian PowerPC executable, read from its bytes with every
// offset checked against the file size.
class ElfImage {
public:
    static ElfImage Parse(std::vector<uint8_t> bytes);
    static ElfImage Load(const std::string& path);

    uint32_t Entry() const { return entry_; }
    const std::vector<ElfSection>& Sections() const { return sections_; }
    // Symbols of the static symbol table (empty when the file is stripped).
    const std::vector<ElfSymbol>& Symbols() const { return symbols_; }
    // The file bytes of a section; empty for NOBITS sections.
    std::span<const uint8_t> Bytes(const ElfSection& section) const;
    // The ELF header and the program header table: the file's first bytes, which a loader
    // maps with the first segment.
    std::span<const uint8_t> HeaderBytes() const;

private:
    std::vector<uint8_t> bytes_;
    uint32_t entry_ = 0;
    uint32_t headersEnd_ = 0;
    std::vector<ElfSection> sections_;
    std::vector<ElfSymbol> symbols_;
};

std::vector<uint8_t> ReadBinaryFile(const std::string& path);
void WriteBinaryFile(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace recomp::elf2dol
