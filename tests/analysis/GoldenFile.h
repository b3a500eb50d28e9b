#pragma once

#include <string>
#include <string_view>

namespace recomp::test {

// Compares `actual` with tests/golden/<relative>. With RECOMP_REGEN_GOLDEN=1 in the
// environment the file is rewritten instead (scripts/regen-golden.sh does that).
void ExpectGolden(std::string_view relative, const std::string& actual);

}  // namespace recomp::test
