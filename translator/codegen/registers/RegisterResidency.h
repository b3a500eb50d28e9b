#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace recomp {

// Which guest registers one function body keeps in C++ locals instead of the guest
// context: the 32 GPRs ("r" + n), the 32 FPRs ("f" + n, scalar view "f" + n + ".d") and the
// whole CR, CTR and XER. A recording residency learns the registers from the accesses of
// a first emission pass; its snapshot then serves the real pass and refuses any access
// the recording did not see, since the real pass declares only the recorded locals.
//
// Only the register accesses live here so far; the dirty-state tracking, flushes and
// reloads around calls and exits build on the same sets.
class RegisterResidency {
public:
    static RegisterResidency CreateRecorder(std::string entryLabel);
    // A non-recording copy with the recorded sets.
    RegisterResidency Snapshot() const;

    bool IsRecording() const noexcept { return recording_; }
    bool IsEmpty() const noexcept;
    const std::string& EntryLabel() const noexcept { return entryLabel_; }
    // The resident GPR names, FPR names (ascending), then "cr", "ctr", "xer" when resident.
    std::vector<std::string> DeclaredLocalNames() const;

    std::string Gpr(int32_t n, bool write);
    std::string FprScalar(int32_t n, bool write);
    std::string FprStorage(int32_t n, bool write);
    std::string Cr(bool write);
    std::string Ctr(bool write);
    std::string Xer(bool write);

    const std::set<int32_t>& UsedGprs() const noexcept { return usedGprs_; }
    const std::set<int32_t>& WrittenGprs() const noexcept { return writtenGprs_; }
    const std::set<int32_t>& UsedFprs() const noexcept { return usedFprs_; }
    const std::set<int32_t>& WrittenFprs() const noexcept { return writtenFprs_; }
    bool UsesCr() const noexcept { return usesCr_; }
    bool WritesCr() const noexcept { return writesCr_; }
    bool UsesCtr() const noexcept { return usesCtr_; }
    bool WritesCtr() const noexcept { return writesCtr_; }
    bool UsesXer() const noexcept { return usesXer_; }
    bool WritesXer() const noexcept { return writesXer_; }

private:
    void Track(std::set<int32_t>& used, std::set<int32_t>& written, int32_t n, bool write, char prefix);
    void TrackWhole(bool& used, bool& written, bool write, const char* name);

    std::string entryLabel_;
    bool recording_ = false;
    std::set<int32_t> usedGprs_, writtenGprs_, usedFprs_, writtenFprs_;
    bool usesCr_ = false, writesCr_ = false, usesCtr_ = false, writesCtr_ = false;
    bool usesXer_ = false, writesXer_ = false;
};

}  // namespace recomp
