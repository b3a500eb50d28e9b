#pragma once

#include <cstdint>
#include <string_view>

#include "guest/ProgramImage.h"

namespace recomp {

// Functions of the setjmp family. They store their return address (LR) and their caller's
// stack pointer (r1) into the buffer their first argument points to, so a later longjmp
// through that buffer returns from them a second time: the instruction after each call to
// one is a point where its caller's frame resumes.
class SetjmpLikeFunctions {
public:
    // How far the straight-line path from an entry is followed for the two stores.
    static constexpr int32_t kMaxInstructions = 64;

    // The C libraries' names of the family, with glibc's internal and versioned aliases
    // ("__GI__setjmp", "__vmx__sigsetjmp", "__novmx_setjmp").
    static bool IsSetjmpName(std::string_view name);

    // Whether the code at entry, along its straight-line path (unconditional branches
    // followed, ending at any other branch), stores both its LR and r1 through the
    // unchanged r3, each possibly exclusive-or'ed with another value first, as a pointer
    // guard mangles them.
    static bool StoresReturnContext(const ProgramImage& image, uint32_t entry);
};

}  // namespace recomp
