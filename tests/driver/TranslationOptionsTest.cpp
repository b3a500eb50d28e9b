/*
 * Pins the defaults of the translation options and what their equality compares. An option held
 * through a shared pointer is equal only when both sides point at the same object, while the name
 * and the scalars are equal when their contents match. The comparison tests start from equal
 * values and change one thing at a time, so an unexpected result points at a single field.
 */
#include <memory>

#include <gtest/gtest.h>

#include "driver/TranslationOptions.h"

namespace recomp {
namespace {

TEST(TranslationOptions, DefaultInstance) {
    const TranslationOptions& options = TranslationOptions::Default();
    // Compares addresses, not contents: two calls must hand out the same object, so a reference
    // kept from one call matches the next.
    EXPECT_EQ(&options, &TranslationOptions::Default());
    EXPECT_FALSE(options.PreferredName);
    EXPECT_EQ(options.MaxInstructions, 8192);
    EXPECT_EQ(options.MaxBytes, 65536);
    EXPECT_FALSE(options.AllowUnsupportedInstructions);
    EXPECT_FALSE(options.KnownFunctionEntryPoints);
    EXPECT_FALSE(options.GuestAbiContracts);
    EXPECT_FALSE(options.EmitStateFreeLeafVariant);
    EXPECT_FALSE(options.StateFreeAbiContracts);
    EXPECT_FALSE(options.StateFreeCallSymbols);
    EXPECT_TRUE(options.StateFreeCallSiteVariants.get() == nullptr);
    EXPECT_TRUE(options.StateFreeEntryVariants.get() == nullptr);
    EXPECT_FALSE(options.GqrEntryConstants);
    EXPECT_FALSE(options.GqrCalleeWriteMasks);
    EXPECT_FALSE(options.GqrConstantsRequireRuntimeGuard);
    EXPECT_FALSE(options.EnableLeafAbiSpillElision);
    EXPECT_TRUE(options.EnableMemoryRangeLowering);
    EXPECT_TRUE(options.EnableStackSlotElision);
    EXPECT_TRUE(options.EnableRegisterResidency);
    EXPECT_TRUE(options.EnableFlagElision);
    EXPECT_TRUE(options.GenerateCxx);
    EXPECT_FALSE(options.DiscoveryOnly);
    EXPECT_TRUE(options.EnableLeafInlining);
    EXPECT_FALSE(options.LeafInliningBlockedTargets);
    EXPECT_EQ(options.LeafInliningMaxCalleeInstructions, 56);
    EXPECT_EQ(options.LeafInliningMaxCallerGrowthPercent, 50);
    EXPECT_TRUE(options.LeafInliningAllowMultiBlockCallees);
}

TEST(TranslationOptions, SetsAndMapsCompareByIdentity) {
    TranslationOptions a;
    a.KnownFunctionEntryPoints = std::make_shared<const KnownFunctionEntries>(KnownFunctionEntries{0x80003000});
    TranslationOptions copy = a;
    EXPECT_EQ(copy, a);

    // The new set holds the same single entry as the old one but is a separate allocation. It must
    // make the options unequal, which also means a caller that rebuilds an equal set gets options
    // that no longer match.
    TranslationOptions b = a;
    b.KnownFunctionEntryPoints = std::make_shared<const KnownFunctionEntries>(*a.KnownFunctionEntryPoints);
    EXPECT_NE(b, a);

    // Both c and d still share the entry-point set of a, so the cloned constant map is the only
    // difference between them.
    TranslationOptions c = a;
    c.GqrEntryConstants = std::make_shared<const GqrConstantMap>(GqrConstantMap{{"gqr2", 0x00040004u}});
    TranslationOptions d = c;
    d.GqrEntryConstants = std::make_shared<const GqrConstantMap>(*c.GqrEntryConstants);
    EXPECT_NE(c, d);
}

TEST(TranslationOptions, NameAndScalarsCompareByValue) {
    TranslationOptions a;
    a.PreferredName = "func_80003000";
    TranslationOptions b;
    // Joined at run time, so the two names cannot be equal merely by sharing one literal.
    b.PreferredName = std::string("func_") + "80003000";
    EXPECT_EQ(a, b);
    b.PreferredName = "FUNC_80003000";
    EXPECT_NE(a, b);
    // Copying a again undoes the previous change; 51 then differs from the default of 50 by the
    // smallest step.
    b = a;
    b.LeafInliningMaxCallerGrowthPercent = 51;
    EXPECT_NE(a, b);
    b = a;
    b.DiscoveryOnly = true;
    EXPECT_NE(a, b);
    // The pass switches change the emitted code, so memoised translations must tell them apart.
    b = a;
    b.EnableMemoryRangeLowering = false;
    EXPECT_NE(a, b);
    b = a;
    b.EnableStackSlotElision = false;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace recomp
