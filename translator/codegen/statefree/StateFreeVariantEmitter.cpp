/*
 * Adds state-free definitions to the emitted text of one function and works purely on that text.
 * The function's ordinary definition is located by its signature, and its body is rewritten under
 * a contract, wrapped in a new signature and inserted right behind that definition. Each step
 * takes the text left by the step before, and the ordinary body is swapped for the fallback only
 * at the end, because every rewrite still reads it. Text that lacks an expected definition or
 * brace ends in a broken-invariant error.
 */
#include "codegen/statefree/StateFreeVariantEmitter.h"

#include <fmt/format.h>

#include "codegen/expr/CxxIdentifiers.h"
#include "codegen/statefree/StateFreeCalls.h"
#include "codegen/statefree/StateFreeLeafRewrite.h"
#include "core/TranslatorError.h"

namespace recomp {

namespace {

// The "{" of the symbol's ordinary definition; the two messages name what is missing.
size_t FindOpeningBrace(std::string_view text, std::string_view symbol, std::string_view body,
                        std::string_view brace) {
    // The first match counts. State-free definitions are inserted behind the ordinary one, so
    // adding them does not change which match this finds.
    const size_t definition = text.find(CxxIdentifiers::FunctionDefinitionSignature(symbol));
    if (definition == std::string_view::npos)
        Fail(ErrorKind::BrokenInvariant, fmt::format("Could not find {} for {}.", body, symbol));
    const size_t open = text.find('{', definition);
    if (open == std::string_view::npos)
        Fail(ErrorKind::BrokenInvariant, fmt::format("Could not find {} for {}.", brace, symbol));
    return open;
}

}  // namespace

size_t StateFreeVariantEmitter::FindFunctionCloseBrace(std::string_view text, size_t open, std::string_view symbol) {
    const auto close = StateFreeLeafRewrite::MatchingBrace(text, open);
    if (!close) Fail(ErrorKind::BrokenInvariant, fmt::format("Found unterminated body for {}.", symbol));
    return *close;
}

std::string StateFreeVariantEmitter::ExtractFunctionBody(std::string_view text, std::string_view symbol) {
    const size_t open = FindOpeningBrace(text, symbol, "ordinary body", "opening brace");
    const size_t close = FindFunctionCloseBrace(text, open, symbol);
    // Both braces are part of the result: with open at 10 and close at 14, 14 + 1 - 10 gives 5
    // characters.
    return std::string(text.substr(open, close + 1 - open));
}

// The old braces go away with the old body, so the new body has to bring its own pair, in the form
// ExtractFunctionBody returns.
std::string StateFreeVariantEmitter::ReplaceFunctionBody(std::string_view text, std::string_view symbol,
                                                         std::string_view body) {
    const size_t open = FindOpeningBrace(text, symbol, "cached body", "cached opening brace");
    const size_t close = FindFunctionCloseBrace(text, open, symbol);
    return fmt::format("{}{}{}", text.substr(0, open), body, text.substr(close + 1));
}

std::string StateFreeVariantEmitter::StateFreeMarker(uint32_t entry, std::string_view stateFreeSymbol,
                                                     const GuestAbiContract& c) {
    // Masks are zero-padded to a fixed width, so a GPR mask of 0x8 prints as 0x00000008, and the
    // three register flags print as 1 or 0.
    return fmt::format(
        "// RECOMP_STATE_FREE_ABI address=0x{:08X} symbol={} gpr_in=0x{:08X} gpr_out=0x{:08X} fpr_in=0x{:08X} "
        "fpr_out=0x{:08X} cr_in=0x{:02X} cr_out=0x{:02X} gqr_in=0x{:02X} hid_in=0x{:02X} hid_out=0x{:02X} "
        "xer_in={:d} ctr_in={:d} lr_in={:d}\n",
        entry, stateFreeSymbol, c.GprReadBeforeWriteMask, c.GprPossibleWriteMask, c.FprReadBeforeWriteMask,
        c.FprPossibleWriteMask, c.CrReadBeforeWriteMask, c.CrPossibleWriteMask, c.GqrReadBeforeWriteMask,
        c.HidReadBeforeWriteMask, c.HidPossibleWriteMask, c.ReadsXerBeforeWrite ? 1 : 0, c.ReadsCtrBeforeWrite ? 1 : 0,
        c.ReadsLrBeforeWrite ? 1 : 0);
}

StateFreeLeafVariant StateFreeVariantEmitter::AppendStateFreeLeafVariant(std::string_view text, std::string_view symbol,
                                                                         std::string_view stateFreeSymbol,
                                                                         uint32_t entry,
                                                                         const GuestAbiContract& contract,
                                                                         bool variantMode) {
    // The rewrite comes first because it can widen the contract. The return type, parameter list,
    // marker and facts below all use the widened one, so they agree with what the body mentions.
    StateFreeLeafBody rewritten = StateFreeLeafRewrite::Rewrite(text, symbol, entry, contract);
    const GuestAbiContract& widened = rewritten.Contract;
    const size_t open = text.find('{', text.find(CxxIdentifiers::FunctionDefinitionSignature(symbol)));
    const size_t close = FindFunctionCloseBrace(text, open, symbol);

    std::string definition = "\n";
    StateFreeCalls::AppendStateFreeResultDeclaration(definition, entry, widened);
    fmt::format_to(std::back_inserter(definition), "extern \"C\" {} {} {}({})\n{{\n",
                   variantMode ? "ZRQ_PPC_ALWAYS_INLINE_BODY" : "ZRQ_PPC_NO_INLINE",
                   StateFreeCalls::StateFreeReturnType(entry, widened), stateFreeSymbol,
                   StateFreeCalls::StateFreeParameterList(widened, true));
    // The rewritten body has no braces of its own; they are written around it here. An empty body
    // needs no extra newline, since the text already ends with the one after the opening brace.
    definition += rewritten.Body;
    if (!definition.ends_with('\n')) definition += '\n';
    definition += "}\n";
    definition += StateFreeMarker(entry, stateFreeSymbol, widened);

    StateFreeLeafVariant result;
    result.Facts = {entry, std::string(stateFreeSymbol), widened, widened.GprReadBeforeWriteMask};
    // The insertion point is just past the ordinary closing brace. When that brace is the last
    // character, the tail is simply empty.
    result.Text = fmt::format("{}{}{}", text.substr(0, close + 1), definition, text.substr(close + 1));
    return result;
}

StateFreeVariantEmitter::StateFreeDefinitions StateFreeVariantEmitter::AppendStateFreeDefinitions(
    std::string_view text, std::string_view symbol, uint32_t entry, const StateFreeSymbolMap* stateFreeSymbols,
    const GuestAbiContract& variantContract, const std::vector<GuestStateFreeCallVariant>& entryVariants,
    const std::optional<std::string>& fallbackBody) {
    // The default iterator only fills the null-map case; the test below checks the pointer first,
    // so that iterator is never compared.
    const auto found = stateFreeSymbols == nullptr ? StateFreeSymbolMap::const_iterator{} : stateFreeSymbols->find(entry);
    if (stateFreeSymbols == nullptr || found == stateFreeSymbols->end())
        Fail(ErrorKind::BrokenInvariant, fmt::format("Missing state-free symbol for 0x{:08X}.", entry));
    StateFreeDefinitions result;
    StateFreeLeafVariant primary = AppendStateFreeLeafVariant(text, symbol, found->second, entry, variantContract, false);
    result.Primary = std::move(primary.Facts);
    std::string current = std::move(primary.Text);
    // Each variant is derived from the accumulated text, whose ordinary body is still the original
    // one. It therefore rewrites the same source body as the primary entry, under its own contract
    // and symbol.
    for (const GuestStateFreeCallVariant& variant : entryVariants) {
        StateFreeLeafVariant next =
            AppendStateFreeLeafVariant(current, symbol, variant.Symbol, entry, variant.Contract, true);
        result.EntryVariants.push_back(std::move(next.Facts));
        current = std::move(next.Text);
    }
    if (!fallbackBody)
        Fail(ErrorKind::BrokenInvariant, fmt::format("Missing ordinary state-free fallback body for 0x{:08X}.", entry));
    // This must stay last: once the fallback is in place, the body that the rewrites start from is
    // gone from the text.
    result.Text = ReplaceFunctionBody(current, symbol, *fallbackBody);
    return result;
}

// Starts from a copy of the function's own contract, so fields not assigned here keep their
// values. The planned contract can only remove outputs, never add one, and leaves the inputs
// alone.
GuestAbiContract StateFreeVariantEmitter::BuildStateFreeVariantContract(const GuestAbiContract& own,
                                                                        const LeafCacheRegisters& cache,
                                                                        bool hasBlankDestinationCall,
                                                                        const GuestAbiContract* planned) {
    GuestAbiContract c = own;
    c.GprReadBeforeWriteMask = cache.LoadedGprs;
    c.GprPossibleWriteMask = cache.WrittenBackGprs;
    // A loaded FPR counts as an input only if the function also reads it before writing it: loaded
    // 0x06 with own 0x02 gives 0x02. The GPR masks above come from the cache alone.
    c.FprReadBeforeWriteMask = cache.LoadedFprs & own.FprReadBeforeWriteMask;
    c.ReadsLrBeforeWrite = own.ReadsLrBeforeWrite || hasBlankDestinationCall;
    // Null means no plan, and the outputs stay as they are. Otherwise an output survives only if
    // both sides allow it: 0x18 with a planned 0x08 leaves 0x08.
    if (planned != nullptr) {
        c.GprPossibleWriteMask &= planned->GprPossibleWriteMask;
        c.FprPossibleWriteMask &= planned->FprPossibleWriteMask;
        c.CrPossibleWriteMask &= planned->CrPossibleWriteMask;
        c.GqrPossibleWriteMask &= planned->GqrPossibleWriteMask;
        c.HidPossibleWriteMask &= planned->HidPossibleWriteMask;
        c.MayWriteXer = c.MayWriteXer && planned->MayWriteXer;
        c.MayWriteCtr = c.MayWriteCtr && planned->MayWriteCtr;
        c.MayWriteLr = c.MayWriteLr && planned->MayWriteLr;
        c.MayWriteFpscr = c.MayWriteFpscr && planned->MayWriteFpscr;
    }
    return c;
}

}  // namespace recomp
