#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "analysis/TextArena.h"

namespace recomp {

// Dense ids for the names of one function, for the analyses that look a name up at every
// use and definition. An open-addressing table over views: names are copied once into an
// arena that lives as long as the table (or, through InternStatic, not at all). With
// IgnoreCase the ASCII letters of names compare without regard to case and an id keeps
// the spelling it was first interned with.
template <bool IgnoreCase>
class NameTable {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    explicit NameTable(size_t expected = 64) {
        size_t capacity = 16;
        while (capacity < expected * 2) capacity *= 2;
        slots_.resize(capacity);
        // The names fill at most half the slots before the table grows.
        names_.reserve(capacity / 2);
    }
    NameTable(const NameTable&) = delete;
    NameTable& operator=(const NameTable&) = delete;

    uint32_t Intern(std::string_view name) { return InternWith(name, false); }
    // For names in storage that outlives the table: no copy is made.
    uint32_t InternStatic(std::string_view name) { return InternWith(name, true); }
    uint32_t Find(std::string_view name) const noexcept {
        const Slot* slot = Lookup(name, Hash(name));
        return slot == nullptr ? kNone : slot->id;
    }
    std::string_view Name(uint32_t id) const noexcept { return names_[id]; }
    size_t Count() const noexcept { return names_.size(); }

private:
    struct Slot {
        uint64_t hash = 0;
        uint32_t id = kNone;
    };

    static unsigned char Fold(char c) noexcept {
        unsigned char u = static_cast<unsigned char>(c);
        if constexpr (IgnoreCase) {
            if (u >= 'A' && u <= 'Z') u = static_cast<unsigned char>(u + ('a' - 'A'));
        }
        return u;
    }
    // Without regard to case, setting bit 5 of every character is enough: names that fold
    // alike still hash alike, and the few others it merges (such as '_' and DEL) are told
    // apart by Same. It spares a compare per character of every name looked up.
    static uint64_t Hash(std::string_view name) noexcept {
        uint64_t hash = 0xCBF29CE484222325ull;
        for (char c : name) {
            unsigned char u = static_cast<unsigned char>(c);
            if constexpr (IgnoreCase) u |= 0x20;
            hash = (hash ^ u) * 0x100000001B3ull;
        }
        return hash ^ (hash >> 29);
    }
    static bool Same(std::string_view a, std::string_view b) noexcept {
        if (a.size() != b.size()) return false;
        if constexpr (!IgnoreCase) return a == b;
        for (size_t k = 0; k < a.size(); ++k)
            if (Fold(a[k]) != Fold(b[k])) return false;
        return true;
    }
    const Slot* Lookup(std::string_view name, uint64_t hash) const noexcept {
        const size_t mask = slots_.size() - 1;
        for (size_t k = hash & mask;; k = (k + 1) & mask) {
            const Slot& slot = slots_[k];
            if (slot.id == kNone) return nullptr;
            if (slot.hash == hash && Same(names_[slot.id], name)) return &slot;
        }
    }
    uint32_t InternWith(std::string_view name, bool isStatic) {
        const uint64_t hash = Hash(name);
        if (const Slot* slot = Lookup(name, hash)) return slot->id;
        if ((names_.size() + 1) * 2 > slots_.size()) Grow();
        const uint32_t id = static_cast<uint32_t>(names_.size());
        names_.push_back(isStatic ? name : text_.Copy(name));
        Place(Slot{hash, id});
        return id;
    }
    void Place(const Slot& slot) {
        const size_t mask = slots_.size() - 1;
        size_t k = slot.hash & mask;
        while (slots_[k].id != kNone) k = (k + 1) & mask;
        slots_[k] = slot;
    }
    void Grow() {
        names_.reserve(slots_.size());
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old)
            if (slot.id != kNone) Place(slot);
    }
    std::vector<Slot> slots_;
    std::vector<std::string_view> names_;
    TextArena text_;
};

}  // namespace recomp
