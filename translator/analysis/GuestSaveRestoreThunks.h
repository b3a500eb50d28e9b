#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "guest/FunctionMap.h"

namespace recomp {

// One run of register save/restore entries, four bytes per register; calling the entry
// for register n handles registers n..31.
struct GuestSaveRestoreThunkRange {
    uint32_t BaseAddress = 0;
    int32_t FirstRegister = 0;
    int32_t LastRegister = 0;

    // Register whose entry is `address`, when the address lies on a four-byte slot of the run.
    std::optional<int32_t> RegisterAt(uint32_t address) const noexcept;
    bool operator==(const GuestSaveRestoreThunkRange&) const = default;
};

std::string ToString(const GuestSaveRestoreThunkRange& range);

enum class GuestThunkKind : int32_t { SaveGpr = 0, RestoreGpr = 1, SaveFpr = 2, RestoreFpr = 3 };

struct GuestThunkHit {
    GuestThunkKind Kind;
    int32_t Register;
    bool operator==(const GuestThunkHit&) const = default;
};

class GuestSaveRestoreThunks {
public:
    static constexpr std::array<const char*, 4> kFamilies = {"_save_gpr_", "_rest_gpr_", "_save_fpr_",
                                                             "_rest_fpr_"};

    GuestSaveRestoreThunks() = default;
    explicit GuestSaveRestoreThunks(std::array<std::optional<GuestSaveRestoreThunkRange>, 4> ranges)
        : ranges_(ranges) {}

    // Resolves the four families; an invalid-data error when one is not a
    // four-byte-per-register run.
    static GuestSaveRestoreThunks FromFunctionMap(const FunctionMap& map);

    const std::optional<GuestSaveRestoreThunkRange>& Range(GuestThunkKind kind) const {
        return ranges_[static_cast<size_t>(kind)];
    }
    const std::optional<GuestSaveRestoreThunkRange>& SaveGpr() const { return Range(GuestThunkKind::SaveGpr); }
    const std::optional<GuestSaveRestoreThunkRange>& RestoreGpr() const { return Range(GuestThunkKind::RestoreGpr); }
    const std::optional<GuestSaveRestoreThunkRange>& SaveFpr() const { return Range(GuestThunkKind::SaveFpr); }
    const std::optional<GuestSaveRestoreThunkRange>& RestoreFpr() const { return Range(GuestThunkKind::RestoreFpr); }

    // The first range (in family order) that holds the address.
    std::optional<GuestThunkHit> Lookup(uint32_t address) const noexcept;

    bool operator==(const GuestSaveRestoreThunks&) const = default;

    // The process-wide table: set once by start-up before any worker runs, read freely after.
    static const GuestSaveRestoreThunks& Current() noexcept;
    static void SetCurrent(const GuestSaveRestoreThunks& table);

private:
    std::array<std::optional<GuestSaveRestoreThunkRange>, 4> ranges_{};
};

}  // namespace recomp
