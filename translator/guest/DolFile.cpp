/*
 * Parses a DOL image from a seekable stream into sections, an entry point and the address range
 * they span. Loading by path reads the whole file into memory and hands it to the stream overload.
 * That overload measures the stream, reads the header tables, then copies the bytes of each used
 * slot and appends BSS last. The overall range is computed once the list is complete, and any
 * error abandons the load, so callers never receive a partial DolFile.
 */
#include "guest/DolFile.h"

#include <array>
#include <sstream>

#include <fmt/format.h>

#include "core/RecordText.h"
#include "core/RegularFileReader.h"
#include "core/TranslatorError.h"
#include "guest/BigEndianBinaryReader.h"

namespace recomp {
namespace {

constexpr std::array<const char*, DolFile::kTextSlots> kTextNames = {".init", ".text", "text2", "text3",
                                                                     "text4", "text5", "text6"};
constexpr std::array<const char*, DolFile::kDataSlots> kDataNames = {
    "extab", "extabindex", ".ctors", ".dtors", ".rodata", ".data", ".sdata", ".sdata2", "data8", "data9", "data10"};

// Reads N consecutive words from an absolute offset, so the result does not depend on where the
// previous read stopped.
template <size_t N>
std::array<uint32_t, N> ReadArray(std::istream& stream, BigEndianBinaryReader& reader, std::streamoff offset) {
    stream.clear();
    stream.seekg(offset);
    std::array<uint32_t, N> values{};
    for (auto& value : values) value = reader.ReadUInt32();
    return values;
}

// Checks the size against what the file holds before allocating, so a crafted header
// cannot make the loader reserve gigabytes or read past the end.
std::shared_ptr<const std::vector<uint8_t>> ReadSectionBytes(std::istream& stream, uint64_t streamLength,
                                                             uint32_t fileOffset, uint32_t size) {
    // Rejected before the bounds check, so an oversized section is reported as an overflow even
    // when the file is also too short.
    if (size > 0x7FFFFFFFu)
        Fail(ErrorKind::ArithmeticOverflow,
             fmt::format("Section at file offset 0x{:X} has size {}, which exceeds the supported maximum.",
                         fileOffset, size));
    std::string truncated =
        fmt::format("Section at file offset 0x{:X} is truncated; expected {} bytes.", fileOffset, size);
    // Widened to 64 bits because the sum can wrap: 0xFFFFFFF0 + 0x20 would become 0x10 and pass
    // the check below.
    uint64_t end = uint64_t{fileOffset} + size;
    if (end > streamLength) {
        // Built without being thrown, so this path reports the same shape of error as a failed
        // read: invalid data caused by end of data.
        auto cause = std::make_exception_ptr(TranslatorError(
            ErrorKind::EndOfData,
            fmt::format("Expected {} bytes at 0x{:X}, but the stream ended early.", size, fileOffset)));
        throw TranslatorError(ErrorKind::InvalidData, std::move(truncated), {}, cause);
    }
    auto bytes = std::make_shared<std::vector<uint8_t>>(size);
    stream.clear();
    stream.seekg(static_cast<std::streamoff>(fileOffset));
    BigEndianBinaryReader reader(stream);
    try {
        reader.EnsureRead(bytes->data(), size);
    } catch (const TranslatorError&) {
        // The message names the section, while the caught error is kept as the cause with the
        // position of the read.
        throw TranslatorError(ErrorKind::InvalidData, std::move(truncated), {}, std::current_exception());
    }
    return bytes;
}

}  // namespace

std::string ToString(const DolSection& section) {
    return RecordText("DolSection")
        .Field("Name", section.Name)
        .Field("Index", section.Index)
        .Field("Kind", static_cast<int32_t>(section.Kind))
        .Field("FileOffset", section.FileOffset)
        .Field("Address", section.Address)
        .Field("Size", section.Size)
        .Field("Data", fmt::format("byte[{}]", section.Data ? section.Data->size() : 0))
        .Done();
}

std::string ToString(const DolFile& dol) {
    return RecordText("DolFile")
        .Field("Sections", fmt::format("DolSection[{}]", dol.Sections().size()))
        .Field("EntryPoint", dol.EntryPoint())
        .Field("BssAddress", dol.BssAddress())
        .Field("BssSize", dol.BssSize())
        .Field("Range", ToString(dol.Range()))
        .Done();
}

DolFile DolFile::Load(const std::string& path) {
    std::istringstream file(RegularFileReader::ReadAll(path, "Could not find file '" + path + "'."));
    return Load(file);
}

DolFile DolFile::Load(std::istream& stream) {
    stream.clear();
    stream.seekg(0, std::ios::end);
    std::streamoff length = stream.tellg();
    // The length bounds every section read, so a stream that cannot report its end is refused
    // before any parsing.
    if (!stream || length < 0)
        throw TranslatorError(ErrorKind::InvalidArgument, "DOL parsing requires a seekable stream", "stream");
    uint64_t streamLength = static_cast<uint64_t>(length);

    BigEndianBinaryReader reader(stream);
    // The tables are adjacent arrays of 4-byte words: 7 text entries fill 0x00 to 0x1C, 11 data
    // entries fill 0x1C to 0x48, and so on. The three last words end at 0xE4, which is
    // kHeaderSize.
    auto textOffsets = ReadArray<kTextSlots>(stream, reader, 0x00);
    auto dataOffsets = ReadArray<kDataSlots>(stream, reader, 0x1C);
    auto textAddresses = ReadArray<kTextSlots>(stream, reader, 0x48);
    auto dataAddresses = ReadArray<kDataSlots>(stream, reader, 0x64);
    auto textSizes = ReadArray<kTextSlots>(stream, reader, 0x90);
    auto dataSizes = ReadArray<kDataSlots>(stream, reader, 0xAC);
    auto tail = ReadArray<3>(stream, reader, 0xD8);

    DolFile dol;
    dol.bssAddress_ = tail[0];
    dol.bssSize_ = tail[1];
    dol.entryPoint_ = tail[2];

    auto sections = std::make_shared<std::vector<DolSection>>();
    auto addSlot = [&](const char* name, int slot, DolSectionKind kind, uint32_t offset, uint32_t address,
                       uint32_t size) {
        // A zero size marks an unused slot; its offset and address are ignored. Later sections
        // keep their slot number as Index, so Index can differ from the position in the list.
        if (size == 0) return;
        sections->push_back(DolSection{name, slot, kind, offset, address, size,
                                       ReadSectionBytes(stream, streamLength, offset, size)});
    };
    for (int slot = 0; slot < kTextSlots; ++slot)
        addSlot(kTextNames[slot], slot, DolSectionKind::Text, textOffsets[slot], textAddresses[slot],
                textSizes[slot]);
    for (int slot = 0; slot < kDataSlots; ++slot)
        addSlot(kDataNames[slot], slot, DolSectionKind::Data, dataOffsets[slot], dataAddresses[slot],
                dataSizes[slot]);
    // BSS has no slot, so its Index is the number of sections before it: 5 after two text and
    // three data sections. It occupies no file bytes, hence the zero offset and null data.
    if (dol.bssSize_ != 0)
        sections->push_back(DolSection{".bss", static_cast<int32_t>(sections->size()), DolSectionKind::Bss, 0,
                                       dol.bssAddress_, dol.bssSize_, nullptr});

    bool any = false;
    uint64_t start = 0;
    uint64_t end = 0;
    for (const DolSection& section : *sections) {
        uint64_t sectionEnd = uint64_t{section.Address} + section.Size;
        // The exclusive end must fit in 32 bits, so a section ending exactly at 0x100000000 is
        // refused too, such as address 0xFFFFFFF0 with size 0x10.
        if (sectionEnd > 0xFFFFFFFFull)
            Fail(ErrorKind::ArithmeticOverflow,
                 fmt::format("DOL section {} at 0x{:08X} with size 0x{:X} ends beyond 4 GiB.", section.Name,
                             section.Address, section.Size));
        // The first section seeds both bounds; otherwise the initial zero would always win the
        // minimum.
        start = any ? std::min<uint64_t>(start, section.Address) : section.Address;
        end = any ? std::max(end, sectionEnd) : sectionEnd;
        any = true;
    }
    dol.range_ = AddressRange{static_cast<uint32_t>(start), static_cast<uint32_t>(end)};
    // Sections() dereferences this pointer, so it must be set even when the list is empty. Copies
    // of the DolFile share the one immutable list.
    dol.sections_ = std::move(sections);
    return dol;
}

}  // namespace recomp
