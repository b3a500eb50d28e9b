/*
 * Parses arbitrary bytes as function-map text, builds the save/restore thunks from that map and
 * looks up each address it lists. A TranslatorError counts as an ordinary refusal of the input.
 */
#include <cstdint>
#include <string_view>

#include "analysis/GuestSaveRestoreThunks.h"
#include "core/TranslatorError.h"
#include "guest/FunctionMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        recomp::FunctionMap map = recomp::FunctionMap::ParseText(text, "fuzz.map");
        auto thunks = recomp::GuestSaveRestoreThunks::FromFunctionMap(map);
        for (uint32_t address : map.Addresses()) (void)thunks.Lookup(address);
    } catch (const recomp::TranslatorError&) {
    }
    return 0;
}
