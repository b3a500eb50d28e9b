#pragma once

#include <optional>

#include "analysis/RepresentationEnvironment.h"
#include "ir/IrFunction.h"

namespace recomp {

// Propagates value sizes through an SSA function until they settle (at most 20 passes;
// reaching the bound is not an error). Stateless.
class RepresentationClassifier {
public:
    static constexpr int kMaxPasses = 20;

    RepresentationEnvironment Classify(const IrFunction& function,
                                       const std::optional<RepresentationEnvironment::Seed>& seed = std::nullopt) const;

    // "cr0" to "cr7" in either case, with any version suffix.
    static bool IsCrField(std::string_view name) noexcept;
    // "f" or "F" and a register number below 32, with any version suffix.
    static bool IsFloatRegister(std::string_view name) noexcept;
    static ValueRepresentation RepresentationFromSize(int32_t sizeBytes) noexcept;
};

}  // namespace recomp
