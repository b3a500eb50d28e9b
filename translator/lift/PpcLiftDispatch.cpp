#include "lift/PpcLiftDispatch.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/TranslatorError.h"

namespace recomp {

namespace {

// Adding a family: define its PpcLiftFamily in its own source file, declare the accessor
// in PpcLiftFamily.h and list it here. Families with a TryLift hook are offered each
// instruction in this order before the table is consulted.
const std::array<const PpcLiftFamily*, 13>& FamilyList() {
    // Paired singles first, then floating point: the order their placeholder hooks
    // ("opc_4_", "fp_") are specified in.
    static const std::array<const PpcLiftFamily*, 13> families = {
        &PairedSingleFamily(),     &QuantizedFamily(),    &FloatingPointFamily(),   &FpscrFamily(),
        &IntegerArithmeticFamily(), &LogicalFamily(),      &CompareFamily(),         &IntegerMemoryFamily(),
        &ExtendedMemoryFamily(),    &FloatMemoryFamily(),  &BranchFamily(),          &ConditionRegisterFamily(),
        &SystemFamily(),
    };
    return families;
}

// Open addressing over a power-of-two array at most a quarter full, with a hash of the few
// characters of a spelling computed in line: every guest instruction is looked up once, and
// the library's map spent more on hashing and walking its bucket chains than the lookup is
// worth.
class Table {
public:
    void Add(std::string_view spelling, PpcLiftArm arm) { rows_.push_back({spelling, arm}); }

    // Places every row; false when a spelling was added twice.
    bool Seal() {
        size_t capacity = 16;
        while (capacity < 4 * rows_.size()) capacity *= 2;
        slots_.assign(capacity, Row{});
        mask_ = capacity - 1;
        for (const Row& row : rows_) {
            size_t at = Hash(row.Spelling) & mask_;
            for (; slots_[at].Spelling.data() != nullptr; at = (at + 1) & mask_)
                if (slots_[at].Spelling == row.Spelling) return false;
            slots_[at] = row;
        }
        return true;
    }

    PpcLiftArm Find(std::string_view spelling) const noexcept {
        for (size_t at = Hash(spelling) & mask_; slots_[at].Spelling.data() != nullptr; at = (at + 1) & mask_) {
            const std::string_view candidate = slots_[at].Spelling;
            if (candidate.size() != spelling.size()) continue;
            size_t k = 0;
            while (k < spelling.size() && candidate[k] == spelling[k]) ++k;
            if (k == spelling.size()) return slots_[at].Arm;
        }
        return nullptr;
    }

    size_t size() const noexcept { return rows_.size(); }

private:
    struct Row {
        std::string_view Spelling;
        PpcLiftArm Arm = nullptr;
    };

    // FNV-1a.
    static size_t Hash(std::string_view text) noexcept {
        uint64_t hash = 14695981039346656037ull;
        for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return static_cast<size_t>(hash ^ (hash >> 29));
    }

    std::vector<Row> rows_;
    std::vector<Row> slots_;
    size_t mask_ = 0;
};

const Table& BuildTable() {
    static const Table table = [] {
        Table built;
        for (const PpcLiftFamily* family : FamilyList())
            for (const PpcLiftRow& row : family->Rows) built.Add(row.Spelling, row.Arm);
        if (!built.Seal()) {
            // Name the spelling that is claimed twice.
            std::vector<std::string_view> seen;
            for (const PpcLiftFamily* family : FamilyList())
                for (const PpcLiftRow& row : family->Rows) {
                    if (std::find(seen.begin(), seen.end(), row.Spelling) != seen.end())
                        Fail(ErrorKind::BrokenInvariant,
                             "The lifter spelling '" + std::string(row.Spelling) + "' is claimed twice.");
                    seen.push_back(row.Spelling);
                }
        }
        return built;
    }();
    return table;
}

}  // namespace

std::span<const PpcLiftFamily* const> PpcLiftDispatch::Families() { return FamilyList(); }

PpcLiftArm PpcLiftDispatch::Find(std::string_view spelling) {
    return BuildTable().Find(spelling);
}

size_t PpcLiftDispatch::SpellingCount() { return BuildTable().size(); }

}  // namespace recomp
