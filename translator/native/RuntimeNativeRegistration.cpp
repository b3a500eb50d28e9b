/*
 * Gives registrations a readable text form and a hash.
 */
#include "native/RuntimeNativeRegistration.h"

#include "core/RecordText.h"
#include "core/Text.h"
#include "ir/IrRecordText.h"

namespace recomp {

std::string ToString(const RuntimeNativeRegistration& registration) {
    return RecordText("RuntimeNativeRegistration")
        .Field("Address", FormatAddress(registration.Address))
        .Field("Symbol", registration.Symbol)
        .Field("SourceFile", registration.SourceFile)
        .Field("IsTranslatedOverride", registration.IsTranslatedOverride)
        .Field("ExcludesBaseTranslation", registration.ExcludesBaseTranslation)
        .Done();
}

// Mixes in all five fields that operator== compares, so equal registrations hash alike. A field
// added to the struct belongs here too, or values differing only in it will collide.
size_t HashOf(const RuntimeNativeRegistration& registration) noexcept {
    size_t seed = std::hash<uint32_t>{}(registration.Address);
    ir_detail::HashCombine(seed, std::hash<std::string>{}(registration.Symbol));
    ir_detail::HashCombine(seed, std::hash<std::string>{}(registration.SourceFile));
    // Packs both flags into one number from 0 to 3.
    ir_detail::HashCombine(seed, (registration.IsTranslatedOverride ? 2u : 0u) | (registration.ExcludesBaseTranslation ? 1u : 0u));
    return seed;
}

}  // namespace recomp
