#pragma once

#include "guest_abi/cpu_context.h"
