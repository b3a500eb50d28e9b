// Translator-owned bulk registration; do not edit.
#include "guest_abi/guest_abi.h"
#include <cstddef>
extern "C" void func_80003100(CpuContext* ctx);
extern "C" void func_80003200(CpuContext* ctx);
namespace {
const BulkTranslatedFunctionRecord kRecords[] = {
    {0x80003100u, "func_80003100", &func_80003100, FunctionKind::BaseTranslated, true, 0x00000000u, 0u, 0ull, false},
    {0x80003200u, "func_80003200", &func_80003200, FunctionKind::BaseTranslated, true, 0x00000000u, 0u, 0ull, false},
};
const BulkTranslatedFunctionRegistrar kRegistrar(kRecords, std::size(kRecords));
} // namespace
