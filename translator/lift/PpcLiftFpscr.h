#pragma once

#include "lift/PpcIrEmit.h"
#include "ppc/PpcInstruction.h"

// The FPSCR moves: one runtime-helper call each, built from the raw word alone, so every
// spelling routed here (record forms included) gives the same IR. The helpers own the
// FPSCR state; the moves to it have no destination.
namespace recomp {

void LiftMffs(PpcIrList& out, const PpcInstruction& instruction);
void LiftMtfsf(PpcIrList& out, const PpcInstruction& instruction);
void LiftMtfsfi(PpcIrList& out, const PpcInstruction& instruction);
void LiftMtfsb0(PpcIrList& out, const PpcInstruction& instruction);
void LiftMtfsb1(PpcIrList& out, const PpcInstruction& instruction);

}  // namespace recomp
