#include "codegen/registers/RegisterResidency.h"

#include <fmt/format.h>

#include "codegen/registers/RegisterNames.h"
#include "core/TranslatorError.h"

namespace recomp {

RegisterResidency RegisterResidency::CreateRecorder(std::string entryLabel) {
    RegisterResidency residency;
    residency.entryLabel_ = std::move(entryLabel);
    residency.recording_ = true;
    return residency;
}

RegisterResidency RegisterResidency::Snapshot() const {
    RegisterResidency copy = *this;
    copy.recording_ = false;
    return copy;
}

bool RegisterResidency::IsEmpty() const noexcept {
    return usedGprs_.empty() && usedFprs_.empty() && !usesCr_ && !usesCtr_ && !usesXer_;
}

std::vector<std::string> RegisterResidency::DeclaredLocalNames() const {
    std::vector<std::string> names;
    for (int32_t n : usedGprs_) names.push_back(RegisterNames::GprRegisterName(n));
    for (int32_t n : usedFprs_) names.push_back(RegisterNames::FprRegisterName(n));
    if (usesCr_) names.emplace_back("cr");
    if (usesCtr_) names.emplace_back("ctr");
    if (usesXer_) names.emplace_back("xer");
    return names;
}

void RegisterResidency::Track(std::set<int32_t>& used, std::set<int32_t>& written, int32_t n, bool write,
                              char prefix) {
    if (recording_) {
        used.insert(n);
        if (write) written.insert(n);
        return;
    }
    if (!used.contains(n) || (write && !written.contains(n)))
        Fail(ErrorKind::BrokenInvariant,
             fmt::format("Register residency did not localize {}{} for this function body.", prefix, n));
}

void RegisterResidency::TrackWhole(bool& used, bool& written, bool write, const char* name) {
    if (recording_) {
        used = true;
        written = written || write;
        return;
    }
    if (!used || (write && !written))
        Fail(ErrorKind::BrokenInvariant, fmt::format("Register residency did not localize {} for this function body.", name));
}

std::string RegisterResidency::Gpr(int32_t n, bool write) {
    Track(usedGprs_, writtenGprs_, n, write, 'r');
    return RegisterNames::GprRegisterName(n);
}

std::string RegisterResidency::FprScalar(int32_t n, bool write) {
    Track(usedFprs_, writtenFprs_, n, write, 'f');
    return RegisterNames::FprScalarLocalName(n);
}

std::string RegisterResidency::FprStorage(int32_t n, bool write) {
    Track(usedFprs_, writtenFprs_, n, write, 'f');
    return RegisterNames::FprRegisterName(n);
}

std::string RegisterResidency::Cr(bool write) {
    TrackWhole(usesCr_, writesCr_, write, "cr");
    return "cr";
}

std::string RegisterResidency::Ctr(bool write) {
    TrackWhole(usesCtr_, writesCtr_, write, "ctr");
    return "ctr";
}

std::string RegisterResidency::Xer(bool write) {
    TrackWhole(usesXer_, writesXer_, write, "xer");
    return "xer";
}

}  // namespace recomp
