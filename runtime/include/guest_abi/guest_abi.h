#pragma once

// The native runtime's interface to translated code: the guest CPU context, the helper
// families that generated C++ calls, guest memory and the dispatch of guest calls.

#include <cmath>
#include <cstdint>
#include <iterator>

#include "guest_abi/cpu_context.h"
#include "guest_abi/macros.h"
#include "memory.h"
#include "guest_abi/memory_inline.h"
#include "guest_abi/integer_helpers.h"
#include "guest_abi/float_helpers.h"
#include "guest_abi/paired_helpers.h"
#include "guest_abi/quantized_helpers.h"
#include "guest_abi/system_helpers.h"
#include "guest_abi/dispatch.h"
