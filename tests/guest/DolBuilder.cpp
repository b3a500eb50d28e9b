/*
 * Assembles a DOL image from section bytes and header fields collected by chained setters. Build
 * lays out a 0x100-byte header, appends the text and then the data bytes in slot order, and fills
 * in the header last, once the file offsets are known. The setters don't check slot numbers, so
 * text slots must stay within 0 to 6 and data slots within 0 to 10.
 */
#include "guest/DolBuilder.h"

namespace recomp::test {
namespace {

// Stores the value big-endian, so 0x80003100 becomes 80 00 31 00. The four bytes must already
// exist in out.
void Put32(std::vector<uint8_t>& out, size_t offset, uint32_t value) {
    out[offset] = static_cast<uint8_t>(value >> 24);
    out[offset + 1] = static_cast<uint8_t>(value >> 16);
    out[offset + 2] = static_cast<uint8_t>(value >> 8);
    out[offset + 3] = static_cast<uint8_t>(value);
}

}  // namespace

DolBuilder& DolBuilder::Text(int slot, uint32_t address, std::vector<uint8_t> bytes) {
    // The size has to be read before the next statement moves the bytes away. The file offset
    // stays 0 until Build assigns it.
    text_[slot] = Slot{0, address, static_cast<uint32_t>(bytes.size())};
    textBytes_[slot] = std::move(bytes);
    return *this;
}

DolBuilder& DolBuilder::Data(int slot, uint32_t address, std::vector<uint8_t> bytes) {
    data_[slot] = Slot{0, address, static_cast<uint32_t>(bytes.size())};
    dataBytes_[slot] = std::move(bytes);
    return *this;
}

DolBuilder& DolBuilder::RawText(int slot, Slot fields) {
    text_[slot] = fields;
    // The flag makes Build keep these fields as given and append no bytes for the slot.
    textRaw_[slot] = true;
    return *this;
}

DolBuilder& DolBuilder::RawData(int slot, Slot fields) {
    data_[slot] = fields;
    dataRaw_[slot] = true;
    return *this;
}

DolBuilder& DolBuilder::Bss(uint32_t address, uint32_t size) {
    bssAddress_ = address;
    bssSize_ = size;
    return *this;
}

DolBuilder& DolBuilder::Entry(uint32_t entry) {
    entry_ = entry;
    return *this;
}

DolBuilder& DolBuilder::TruncateTo(size_t size) {
    truncate_ = size;
    return *this;
}

std::vector<uint8_t> DolBuilder::Build() const {
    std::vector<uint8_t> out(0x100, 0);
    Slot text[7];
    Slot data[11];
    for (int i = 0; i < 7; ++i) {
        text[i] = text_[i];
        // Sections are packed without padding: a first section of 4 bytes lands at 0x100 and the
        // next one at 0x104. Empty slots keep file offset 0.
        if (!textRaw_[i] && !textBytes_[i].empty()) {
            text[i].FileOffset = static_cast<uint32_t>(out.size());
            out.insert(out.end(), textBytes_[i].begin(), textBytes_[i].end());
        }
    }
    for (int i = 0; i < 11; ++i) {
        data[i] = data_[i];
        if (!dataRaw_[i] && !dataBytes_[i].empty()) {
            data[i].FileOffset = static_cast<uint32_t>(out.size());
            out.insert(out.end(), dataBytes_[i].begin(), dataBytes_[i].end());
        }
    }
    // Offsets, addresses and sizes form three tables, each with seven text entries before eleven
    // data entries. The data offsets therefore start at 7 * 4 = 0x1C.
    for (int i = 0; i < 7; ++i) {
        Put32(out, 0x00 + 4 * i, text[i].FileOffset);
        Put32(out, 0x48 + 4 * i, text[i].Address);
        Put32(out, 0x90 + 4 * i, text[i].Size);
    }
    for (int i = 0; i < 11; ++i) {
        Put32(out, 0x1C + 4 * i, data[i].FileOffset);
        Put32(out, 0x64 + 4 * i, data[i].Address);
        Put32(out, 0xAC + 4 * i, data[i].Size);
    }
    Put32(out, 0xD8, bssAddress_);
    Put32(out, 0xDC, bssSize_);
    Put32(out, 0xE0, entry_);
    // Runs after the header is written, so a cut may fall inside the header itself.
    if (truncate_) out.resize(*truncate_);
    return out;
}

}  // namespace recomp::test
