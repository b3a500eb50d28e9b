#pragma once

#include <string_view>

namespace recomp {

// Which runtime float helpers leave paired-single values in their destination, expect
// paired operands, or consume their operands as (single-precision) scalars. Names compare
// ordinally, ignoring ASCII case.
class PpcFloatCallSemantics {
public:
    static bool IsPairedProducerTarget(std::string_view target) noexcept;
    static bool IsPairedConsumerTarget(std::string_view target) noexcept;
    static bool IsSinglePrecisionConsumerTarget(std::string_view target) noexcept;
    static bool IsScalarFloatConsumerTarget(std::string_view target) noexcept;
};

}  // namespace recomp
