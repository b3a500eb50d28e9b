#pragma once

// The native runtime's interface to translated code: the guest CPU context, the helper
// families that generated C++ calls, guest memory and the dispatch of guest calls.

#include <cmath>
#include <cstdint>
#include <iterator>

// A generated function body puts every guest block under a label, including the blocks
// that are only entered by falling through; those labels are the layout, not a mistake.
#pragma GCC diagnostic ignored "-Wunused-label"
// A body declares a local for every condition-register field its SSA form names, while
// branches test the fields through the whole CR; such a local may be left unread.
#pragma GCC diagnostic ignored "-Wunused-variable"

#include "guest_abi/cpu_context.h"
#include "guest_abi/macros.h"
#include "memory.h"
#include "guest_abi/memory_inline.h"
#include "guest_abi/integer_helpers.h"
#include "guest_abi/float_helpers.h"
#include "guest_abi/paired_helpers.h"
#include "guest_abi/paired_arithmetic.h"
#include "guest_abi/quantized_helpers.h"
#include "guest_abi/system_helpers.h"
#include "guest_abi/dispatch.h"
#include "guest_abi/nonlocal_return.h"
