/*
 * Declares one runner per command; each reads a const StartupState, and RunTranslateRecursive also
 * takes an optional positional.
 */
#pragma once

#include <optional>
#include <string>

#include "driver/StartupState.h"

namespace recomp {

int RunTranslateRecursive(const StartupState& state, const std::optional<std::string>& positional);
int RunGenerateDataInit(const StartupState& state);
int RunEmitBuildShards(const StartupState& state);
int RunEmitNativeIndex(const StartupState& state);

}  // namespace recomp
