#!/usr/bin/env bash
# Rewrites the golden files under tests/golden/ from the current build's output.
# Review the diff before committing: every change there is a change of a text contract.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
ninja -C "$build" analysis_tests output_tests driver_tests native_tests codegen_tests
RECOMP_REGEN_GOLDEN=1 "$build/tests/analysis/analysis_tests" --gtest_brief=1
RECOMP_REGEN_GOLDEN=1 "$build/tests/output/output_tests" --gtest_brief=1 --gtest_filter='DataSectionGenerator.*:ShardEmission.*'
RECOMP_REGEN_GOLDEN=1 "$build/tests/driver/driver_tests" --gtest_brief=1 \
  --gtest_filter='FunctionTranslatorGuestPrograms.*:GuestSymbolTable.*'
RECOMP_REGEN_GOLDEN=1 "$build/tests/native/native_tests" --gtest_brief=1 --gtest_filter='EmitNativeIndexCommand.*'
RECOMP_REGEN_GOLDEN=1 "$build/tests/codegen/codegen_tests" --gtest_brief=1 --gtest_filter='FunctionBody.*:LiftedBody.*:WholeFileGolden.*'
git -C "$root" status --short tests/golden
