// Built into a translation, whose code reads the guest RAM window's base and size as the
// constants it was compiled with (Memory::CurrentWindow): the program's start-up asks it
// whether the window it made is that one before any guest code runs.

#include <cstdint>

extern "C" bool ZrqTranslationRamWindowIs(uint32_t base, uint32_t size) {
    return base == ZRQ_FIXED_RAM_BASE && size == ZRQ_FIXED_RAM_SIZE;
}
