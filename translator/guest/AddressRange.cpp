/*
 * Measures and prints address ranges, using unsigned 32-bit arithmetic that must not wrap when the
 * bounds are reversed.
 */
#include "guest/AddressRange.h"

#include <fmt/format.h>

#include "core/RecordText.h"
#include "core/TranslatorError.h"

namespace recomp {

uint32_t AddressRange::Length() const {
    if (End < Start)
        Fail(ErrorKind::ArithmeticOverflow,
             fmt::format("Address range end 0x{:08X} lies below its start 0x{:08X}.", End, Start));
    return End - Start;
}

std::string ToString(const AddressRange& range) {
    RecordText text("AddressRange");
    text.Field("Start", range.Start).Field("End", range.End);
    // Length() rejects a reversed range, so printing one leaves the field blank rather than
    // raising an error.
    if (range.End >= range.Start) text.Field("Length", range.Length());
    else text.Field("Length", "");
    return text.Done();
}

}  // namespace recomp
