#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace recomp {

// A fixed-size set of small ids (names of one function numbered by a NameTable, say), for
// data-flow fixed points that would otherwise copy sets of strings on every round.
class DenseBitSet {
public:
    explicit DenseBitSet(size_t bits = 0) : words_((bits + 63) / 64) {}

    void Set(uint32_t bit) noexcept { words_[bit / 64] |= uint64_t{1} << (bit % 64); }
    void Clear(uint32_t bit) noexcept { words_[bit / 64] &= ~(uint64_t{1} << (bit % 64)); }
    bool Test(uint32_t bit) const noexcept { return ((words_[bit / 64] >> (bit % 64)) & 1u) != 0; }
    void Unite(const DenseBitSet& other) noexcept {
        for (size_t k = 0; k < words_.size() && k < other.words_.size(); ++k) words_[k] |= other.words_[k];
    }
    // Visits the ids in the set in ascending order.
    template <typename Visitor>
    void ForEach(Visitor&& visit) const {
        for (size_t k = 0; k < words_.size(); ++k)
            for (uint64_t word = words_[k]; word != 0; word &= word - 1)
                visit(static_cast<uint32_t>(k * 64 + static_cast<size_t>(__builtin_ctzll(word))));
    }
    bool operator==(const DenseBitSet&) const = default;

private:
    std::vector<uint64_t> words_;
};

}  // namespace recomp
