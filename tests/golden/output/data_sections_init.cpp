// AUTO-GENERATED - DO NOT EDIT
// Data section initializer for Fixture "game"
// This file embeds the DOL and REL data sections directly in the binary.
#include "memory.h"
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <iostream>

extern "C" {
extern const uint8_t kData__init[];
extern const uint8_t kData__text[];
extern const uint8_t kData__rodata[];
extern const uint8_t kData__data[];
extern const uint8_t kData_data8[];
} // extern "C"

namespace {
bool g_dataInitialized = false;
} // namespace

extern "C" void InitializeDataSections() {
    if (g_dataInitialized) return;
    g_dataInitialized = true;

    std::cout << "[runtime] Initializing embedded data sections..." << std::endl;

    // DOL section: _init @ 0x80003100
    constexpr size_t kSize__init = 8u;
    if (Memory::Contains(0x80003100u, kSize__init)) {
        std::memcpy(Memory::GetPointer(0x80003100u, kSize__init),
                    kData__init, kSize__init);
        std::cout << "[runtime]   Loaded _init (8 bytes) @ 0x80003100" << std::endl;
    }

    // DOL section: _text @ 0x80003120
    constexpr size_t kSize__text = 12u;
    if (Memory::Contains(0x80003120u, kSize__text)) {
        std::memcpy(Memory::GetPointer(0x80003120u, kSize__text),
                    kData__text, kSize__text);
        std::cout << "[runtime]   Loaded _text (12 bytes) @ 0x80003120" << std::endl;
    }

    // DOL section: _rodata @ 0x80004000
    constexpr size_t kSize__rodata = 5u;
    if (Memory::Contains(0x80004000u, kSize__rodata)) {
        std::memcpy(Memory::GetPointer(0x80004000u, kSize__rodata),
                    kData__rodata, kSize__rodata);
        std::cout << "[runtime]   Loaded _rodata (5 bytes) @ 0x80004000" << std::endl;
    }

    // DOL section: _data @ 0x80004010
    constexpr size_t kSize__data = 6u;
    if (Memory::Contains(0x80004010u, kSize__data)) {
        std::memcpy(Memory::GetPointer(0x80004010u, kSize__data),
                    kData__data, kSize__data);
        std::cout << "[runtime]   Loaded _data (6 bytes) @ 0x80004010" << std::endl;
    }

    // DOL section: data8 @ 0x90000000
    constexpr size_t kSize_data8 = 4u;
    if (Memory::Contains(0x90000000u, kSize_data8)) {
        std::memcpy(Memory::GetPointer(0x90000000u, kSize_data8),
                    kData_data8, kSize_data8);
        std::cout << "[runtime]   Loaded data8 (4 bytes) @ 0x90000000" << std::endl;
    }

    // BSS section @ 0x80004100 (64 bytes) - memory already zero-initialized
}

extern "C" bool IsDataSectionsInitialized() {
    return g_dataInitialized;
}
