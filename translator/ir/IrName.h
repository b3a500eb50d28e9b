#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace recomp {

// An operand's register name, or none: "no name" and an empty name are told apart, as an
// optional string tells them. Nearly every name is a register or a short temporary with a
// version ("r3_12", "r31_rot_4"), kept inside the object; only longer ones go to the heap.
// Values are copied and moved at every stage, and copying a short name is then three word
// moves, where a string's copy or move calls the library to copy its characters.
class IrName {
public:
    IrName() noexcept { size_ = kAbsent; }
    explicit IrName(std::string_view text) { Assign(text); }
    IrName(const IrName& other) {
        if (other.size_ == kOnHeap)
            Assign(other.View());
        else
            std::memcpy(static_cast<void*>(this), &other, sizeof *this);
    }
    // Like a string, a name moved from is left empty, not absent.
    IrName(IrName&& other) noexcept {
        std::memcpy(static_cast<void*>(this), &other, sizeof *this);
        if (other.size_ != kAbsent) other.size_ = 0;
    }
    IrName& operator=(const IrName& other) {
        if (this != &other) {
            IrName copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    IrName& operator=(IrName&& other) noexcept {
        if (this != &other) {
            Release();
            std::memcpy(static_cast<void*>(this), &other, sizeof *this);
            if (other.size_ != kAbsent) other.size_ = 0;
        }
        return *this;
    }
    ~IrName() { Release(); }

    bool HasValue() const noexcept { return size_ != kAbsent; }
    // Empty for no name and for an empty name.
    std::string_view View() const noexcept {
        if (size_ == kOnHeap) {
            Heap heap;
            std::memcpy(&heap, bytes_, sizeof heap);
            return {heap.data, heap.size};
        }
        return size_ == kAbsent ? std::string_view() : std::string_view(bytes_, size_);
    }

    // The text and hash an optional string holding the name has in a record.
    void AppendText(std::string& out) const { out += View(); }
    size_t Hash() const noexcept { return HasValue() ? std::hash<std::string_view>{}(View()) + 1 : 0; }

    bool operator==(const IrName& other) const noexcept {
        return HasValue() == other.HasValue() && View() == other.View();
    }

private:
    struct Heap {
        char* data;
        size_t size;
    };
    static constexpr size_t kLocal = 23;
    static constexpr uint8_t kOnHeap = 0xFE;
    static constexpr uint8_t kAbsent = 0xFF;

    void Assign(std::string_view text) {
        if (text.size() <= kLocal) {
            if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
            size_ = static_cast<uint8_t>(text.size());
            return;
        }
        Heap heap{new char[text.size()], text.size()};
        std::memcpy(heap.data, text.data(), text.size());
        std::memcpy(bytes_, &heap, sizeof heap);
        size_ = kOnHeap;
    }
    void Release() noexcept {
        if (size_ != kOnHeap) return;
        Heap heap;
        std::memcpy(&heap, bytes_, sizeof heap);
        delete[] heap.data;
    }

    // Zeroed, so a copy never reads characters that were not written.
    alignas(8) char bytes_[kLocal] = {};
    uint8_t size_;
};

static_assert(sizeof(IrName) == 24);

}  // namespace recomp
