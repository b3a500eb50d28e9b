#include "guest/ExceptionLandingPads.h"

namespace recomp {

std::vector<FunctionLandingPads> FindLandingPads(const DolFile&) { return {}; }

}  // namespace recomp
