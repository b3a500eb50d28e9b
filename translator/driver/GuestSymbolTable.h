#pragma once

#include <cstdint>
#include <string>

#include "guest/FunctionMap.h"

namespace recomp {

// guest_symbol_table.cpp: the named entries of the function map as two parallel C arrays,
// so the native runtime's crash reporter can name a guest address. `map` may be null.
std::string GuestSymbolTableText(const FunctionMap* map);
// Writes the table if its bytes changed; returns the number of named entries.
int32_t EmitGuestSymbolTable(const FunctionMap* map, const std::string& outputPath);

}  // namespace recomp
