#pragma once

#include <string>

#include "ElfImage.h"

namespace recomp::elf2dol {

// The function map of the program: one "address name" line per function symbol defined
// in an executable section, ascending by address, then by name; duplicates dropped.
std::string FunctionMapText(const ElfImage& elf);

}  // namespace recomp::elf2dol
