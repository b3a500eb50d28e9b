/*
 * Renders a state-free call site key and a call variant as record text, naming fields in
 * declaration order; targets pass through FormatAddress and the contract through its own ToString,
 * so neither prints raw.
 */
#include "analysis/GuestStateFreeCalls.h"

#include "core/RecordText.h"
#include "core/Text.h"

namespace recomp {

std::string ToString(const GuestStateFreeCallSiteKey& key) {
    return RecordText("GuestStateFreeCallSiteKey")
        .Field("BlockLabel", key.BlockLabel)
        .Field("Target", FormatAddress(key.Target))
        .Field("CallOrdinal", key.CallOrdinal)
        .Done();
}

std::string ToString(const GuestStateFreeCallVariant& variant) {
    return RecordText("GuestStateFreeCallVariant")
        .Field("Target", FormatAddress(variant.Target))
        .Field("Symbol", variant.Symbol)
        .Field("Contract", ToString(variant.Contract))
        .Done();
}

}  // namespace recomp
