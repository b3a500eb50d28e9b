/*
 * Keeps the emission state of each thread: its slots and a reusable text buffer. The two recorders
 * add addresses to the sets the slots point to, and do nothing while no set is installed.
 */
#include "codegen/context/EmissionContext.h"

#include "core/Text.h"

namespace recomp {

namespace {
constexpr size_t kInitialBufferCapacity = 16384;
}

EmissionSlots& EmissionContext::Slots() noexcept {
    thread_local EmissionSlots slots;
    return slots;
}

// The same buffer comes back with whatever text it last held.
std::string& EmissionContext::TextBuffer() {
    thread_local std::string buffer = [] {
        std::string text;
        text.reserve(kInitialBufferCapacity);
        return text;
    }();
    return buffer;
}

void EmissionContext::RecordEmittedDirectCallTarget(uint32_t address) {
    if (std::set<uint32_t>* recorder = Slots().DirectCallTargets) recorder->insert(address);
}

void EmissionContext::RecordEmittedLocalLabel(std::string_view label) {
    std::set<uint32_t>* recorder = Slots().LocalLabelAddresses;
    if (recorder == nullptr || label.size() <= 3 || !label.starts_with("loc_")) return;
    // For loc_80001234 the digits after the prefix give 0x80001234; a label that does not parse is
    // ignored.
    if (std::optional<uint32_t> address = ParseHexUInt32(label.substr(4))) recorder->insert(*address);
}

}  // namespace recomp
