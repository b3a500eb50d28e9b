#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "InstallState.h"

// install-state.json: any bytes give a record or none (a damaged record reads as nothing
// installed), and a record read is written back to a text that reads as the same record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using recomp::setup::JsonState;
    std::optional<recomp::setup::InstallState> state =
        JsonState::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (state && JsonState::Parse(JsonState::Text(*state)) != state) std::abort();
    return 0;
}
