#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "guest/AddressRange.h"
#include "guest/DolFile.h"
#include "guest/ExceptionLandingPads.h"

namespace recomp {

// The flat guest RAM window: guest address Base at Data()[0]. Immutable once built and
// shared read-only by every worker.
class ProgramImage {
public:
    // Without a loaded range the whole window counts as loaded.
    ProgramImage(std::vector<uint8_t> data, std::string sha256, uint32_t base);
    ProgramImage(std::vector<uint8_t> data, std::string sha256, uint32_t base, AddressRange loadedRange);
    ProgramImage(std::vector<uint8_t> data, std::string sha256, uint32_t base, AddressRange loadedRange,
                 std::vector<uint32_t> codeAddressesInData, std::vector<FunctionLandingPads> landingPads = {});

    std::span<const uint8_t> Data() const { return data_; }
    const std::string& Sha256() const { return sha256_; }
    uint32_t Base() const { return base_; }
    // Base + window size; an overflow error beyond 4 GiB.
    uint32_t MemoryEnd() const;
    // The extent of the loaded executable (its lowest section address to the end of its
    // highest section, BSS included): only addresses inside it can be function entries.
    bool IsLoadedAddress(uint32_t address) const noexcept {
        return address >= loadedRange_.Start && address < loadedRange_.End;
    }

    // The distinct values, ascending, of the aligned words of the data sections that are
    // aligned addresses inside a text section: where a table of code labels (a computed
    // goto's) can point. Empty for an image not built from sections.
    std::span<const uint32_t> CodeAddressesInData() const noexcept { return codeAddressesInData_; }

    // The functions of the executable's exception tables that own landing pads, ascending by
    // start. Empty for an image not built from sections.
    std::span<const FunctionLandingPads> LandingPads() const noexcept { return landingPads_; }

    bool Contains(uint32_t address, int64_t length) const noexcept;
    // Index into Data(); an out-of-range error when the range is not inside.
    int32_t GetOffset(uint32_t address, int64_t length) const;
    // The big-endian word at a guest address; an out-of-range error when outside.
    uint32_t ReadWord(uint32_t address) const;

private:
    std::vector<uint8_t> data_;
    std::string sha256_;
    uint32_t base_;
    AddressRange loadedRange_;
    std::vector<uint32_t> codeAddressesInData_;
    std::vector<FunctionLandingPads> landingPads_;
};

class ProgramImageBuilder {
public:
    static ProgramImage Build(const DolFile& dol, uint32_t base, int32_t ramSize);
    static std::vector<uint32_t> CodeAddressesInData(const DolFile& dol);
};

}  // namespace recomp
