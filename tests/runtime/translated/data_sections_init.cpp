// AUTO-GENERATED - DO NOT EDIT
// Data section initializer for Runtime end-to-end test
// This file embeds the DOL and REL data sections directly in the binary.
#include "memory.h"
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <iostream>

extern "C" {
extern const uint8_t kData__rodata[];
} // extern "C"

namespace {
bool g_dataInitialized = false;
} // namespace

extern "C" void InitializeDataSections() {
    if (g_dataInitialized) return;
    g_dataInitialized = true;

    std::cout << "[runtime] Initializing embedded data sections..." << std::endl;

    // DOL section: _rodata @ 0x80004000
    constexpr size_t kSize__rodata = 16u;
    if (Memory::Contains(0x80004000u, kSize__rodata)) {
        std::memcpy(Memory::GetPointer(0x80004000u, kSize__rodata),
                    kData__rodata, kSize__rodata);
        std::cout << "[runtime]   Loaded _rodata (16 bytes) @ 0x80004000" << std::endl;
    }

}

extern "C" bool IsDataSectionsInitialized() {
    return g_dataInitialized;
}
