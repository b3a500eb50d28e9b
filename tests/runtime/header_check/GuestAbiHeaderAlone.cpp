// The runtime header must stand on its own: nothing included before it.
#include "guest_abi/guest_abi.h"
