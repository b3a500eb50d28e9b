/*
 * Moves register accesses in generated C++ from the context to locals by plain text substitution,
 * then inserts the declarations and the store-backs. ApplyLeafRegisterCache notes which special
 * registers the text uses and writes, substitutes the names, prunes registers the result does not
 * mention, and finally copies the text line by line to find the body and its returns. The order
 * matters: the flags depend on the context spellings, which substitution removes, and pruning
 * depends on the local names, which it introduces. Matching is by exact spelling, so the
 * generator's output format and the patterns here must change together.
 */
#include "codegen/leaf/LeafRegisterCacheRewrite.h"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "codegen/expr/CxxIdentifiers.h"

namespace recomp {

namespace {

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

template <size_t N>
bool ContainsAny(std::string_view text, const std::array<std::string_view, N>& parts) {
    for (std::string_view part : parts)
        if (Contains(text, part)) return true;
    return false;
}

// Builds the result in one pass from left to right, so replaced text is not searched again and the
// replacement may contain the pattern. An empty pattern must return early: it would match at the
// same position forever.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty() || text.find(from) == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
        out.append(text, at, hit - at);
        out.append(to);
    }
    out.append(text, at, std::string::npos);
    text = std::move(out);
}

// The result is a view into the line, and a line of blanks gives an empty view.
std::string_view Trim(std::string_view line) {
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    const size_t first = line.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
}

// Multi-byte UTF-8 counts as a letter: generated identifiers are ASCII, so this only
// keeps a cached name that touches non-ASCII text.
bool IsIdentifierCharacter(unsigned char c) noexcept {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

}  // namespace

int32_t LeafRegisterCacheRewrite::CountChar(std::string_view text, char c) noexcept {
    int32_t count = 0;
    for (char x : text) count += x == c ? 1 : 0;
    return count;
}

// Returns the net change for one line, so "} else {" gives 0. An open block comment carries over
// to the next call, which means the lines of a body must be passed in order and without gaps.
int32_t LeafRegisterCacheRewrite::BraceDepth::Change(std::string_view line) noexcept {
    int32_t change = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inBlockComment_) {
            if (c == '*' && i + 1 < line.size() && line[i + 1] == '/') {
                inBlockComment_ = false;
                ++i;
            }
            continue;
        }
        if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') break;
        if (c == '/' && i + 1 < line.size() && line[i + 1] == '*') {
            inBlockComment_ = true;
            ++i;
            continue;
        }
        // The inner loop skips the character after a backslash and stops on the closing quote,
        // which the outer loop then steps past. For '{' the brace is therefore not counted.
        if (c == '"' || c == '\'') {
            // A literal ends at its unescaped closing quote, and at the latest with the line.
            for (++i; i < line.size() && line[i] != c; ++i)
                if (line[i] == '\\') ++i;
            continue;
        }
        if (c == '{') ++change;
        if (c == '}') --change;
    }
    return change;
}

bool LeafRegisterCacheRewrite::ContainsIdentifier(std::string_view text, std::string_view identifier) {
    if (identifier.empty()) return false;
    // A hit that runs on into a longer name does not end the search. Looking for cached_r1 in
    // "cached_r12 = cached_r1;" passes over the first hit, because a 2 follows, and accepts the
    // second.
    for (size_t at = text.find(identifier); at != std::string_view::npos; at = text.find(identifier, at + 1)) {
        const size_t end = at + identifier.size();
        if (end >= text.size() || !IsIdentifierCharacter(static_cast<unsigned char>(text[end]))) return true;
    }
    return false;
}

LeafRegisterCache LeafRegisterCacheRewrite::PruneUnusedRegisterCache(std::string_view text,
                                                                     const LeafRegisterCache& cache) {
    LeafRegisterCache kept;
    kept.CacheSpecialRegisters = cache.CacheSpecialRegisters;
    for (int32_t n : cache.Gprs)
        if (ContainsIdentifier(text, fmt::format("cached_r{}", n))) kept.Gprs.insert(n);
    for (int32_t n : cache.Fprs)
        if (ContainsIdentifier(text, fmt::format("cached_f{}", n))) kept.Fprs.insert(n);
    // The written sets are cut down to the kept registers. Otherwise the flush would store a local
    // that is not declared.
    for (int32_t n : cache.WrittenGprs)
        if (kept.Gprs.contains(n)) kept.WrittenGprs.insert(n);
    for (int32_t n : cache.WrittenFprs)
        if (kept.Fprs.contains(n)) kept.WrittenFprs.insert(n);
    return kept;
}

std::string LeafRegisterCacheRewrite::BuildLeafRegisterCacheDeclarations(
    const LeafRegisterCache& cache, const LeafRegisterCacheInitializers& initializers) {
    std::string out;
    // A register without an initializer starts at zero, as its entry value is not needed. The
    // locals of written registers still reach the context through the flush.
    for (int32_t n : cache.Gprs)
        out += initializers.Gprs.contains(n) ? fmt::format("    uint32_t cached_r{0} = ctx->gpr[{0}];\n", n)
                                             : fmt::format("    uint32_t cached_r{} = 0;\n", n);
    // The doubled braces are fmt escapes: for register 3 the second form gives "PPC_FPR cached_f3
    // = PPC_FPR{};".
    for (int32_t n : cache.Fprs)
        out += initializers.Fprs.contains(n) ? fmt::format("    PPC_FPR cached_f{0} = ctx->fpr[{0}];\n", n)
                                             : fmt::format("    PPC_FPR cached_f{} = PPC_FPR{{}};\n", n);
    if (!cache.IsEmpty()) out += "\n";
    return out;
}

// Gives an empty string when no register is written. The text is several statements, not one
// block, which matters where it is inserted.
std::string LeafRegisterCacheRewrite::BuildLeafRegisterCacheFlush(const LeafRegisterCache& cache) {
    std::string out;
    for (int32_t n : cache.WrittenGprs) out += fmt::format("    ctx->gpr[{0}] = cached_r{0};\n", n);
    for (int32_t n : cache.WrittenFprs) out += fmt::format("    ctx->fpr[{0}] = cached_f{0};\n", n);
    return out;
}

std::string LeafRegisterCacheRewrite::ApplyLeafRegisterCache(const std::string& original, std::string_view symbol,
                                                             const LeafRegisterCache& cache,
                                                             const LeafRegisterCacheInitializers& initializers) {
    std::string text = original;
    // The flags stay false when special registers are not cached, so their accesses remain on the
    // context and they get neither a declaration nor a store-back.
    bool usedCr = false, usedXer = false, usedCtr = false, wroteCr = false, wroteXer = false, wroteCtr = false;
    if (cache.CacheSpecialRegisters) {
        usedCr = ContainsAny(text, std::array<std::string_view, 5>{"cached_cr", "ctx->cr", "SetCR(ctx,",
                                                                   "SetCRFloat(ctx,", "GetCRBit(ctx,"});
        // SetCR counts as a use of XER too, because its resident form takes both locals. Wherever
        // it occurs, both flags are set and the replacement below applies.
        usedXer = ContainsAny(text, std::array<std::string_view, 3>{"cached_xer", "ctx->xer", "SetCR(ctx,"});
        usedCtr = ContainsAny(text, std::array<std::string_view, 2>{"cached_ctr", "ctx->ctr"});
        // These spellings must be looked for before the substitution. "ctx->cr =" is also the
        // start of a comparison with "==", which at most adds a store of the unchanged local.
        wroteCr = ContainsAny(text, std::array<std::string_view, 6>{"SetCR(ctx,", "SetCRFloat(ctx,", "ctx->cr =",
                                                                    "ctx->cr |=", "ctx->cr &=", "ctx->cr ^="});
        wroteXer =
            ContainsAny(text, std::array<std::string_view, 4>{"ctx->xer =", "ctx->xer |=", "ctx->xer &=", "ctx->xer ^="});
        wroteCtr = ContainsAny(text, std::array<std::string_view, 6>{"ctx->ctr =", "ctx->ctr +=", "ctx->ctr -=",
                                                                     "ctx->ctr |=", "ctx->ctr &=", "ctx->ctr ^="});
        if (usedCr && usedXer) ReplaceAll(text, "SetCR(ctx,", "SetCRResident(cached_cr, cached_xer,");
        if (usedCr) {
            ReplaceAll(text, "SetCRFloat(ctx,", "SetCRFloatResident(cached_cr,");
            ReplaceAll(text, "GetCRBit(ctx,", "GetCRBitResident(cached_cr,");
            ReplaceAll(text, "ctx->cr", "cached_cr");
        }
        if (usedXer) ReplaceAll(text, "ctx->xer", "cached_xer");
        if (usedCtr) ReplaceAll(text, "ctx->ctr", "cached_ctr");
    }
    // The closing bracket is part of the pattern, so register 1 does not match inside
    // "ctx->gpr[12]".
    for (int32_t n : cache.Gprs) ReplaceAll(text, fmt::format("ctx->gpr[{}]", n), fmt::format("cached_r{}", n));
    for (int32_t n : cache.Fprs) ReplaceAll(text, fmt::format("ctx->fpr[{}]", n), fmt::format("cached_f{}", n));

    // Runs on the substituted text, since the local names may not exist before that. A register
    // the collector found but the text does not mention gets no local.
    const LeafRegisterCache kept = PruneUnusedRegisterCache(text, cache);
    if (kept.IsEmpty() && !usedCr && !usedXer && !usedCtr) return text;

    std::string declarations = BuildLeafRegisterCacheDeclarations(kept, initializers);
    // Special registers have no initializer set: a used one is loaded at entry, while the
    // store-back below depends on its being written.
    if (usedCr) declarations += "    uint32_t cached_cr = ctx->cr;\n";
    if (usedXer) declarations += "    uint32_t cached_xer = ctx->xer;\n";
    if (usedCtr) declarations += "    uint32_t cached_ctr = ctx->ctr;\n";
    if (usedCr || usedXer || usedCtr) declarations += "\n";
    std::string flush = BuildLeafRegisterCacheFlush(kept);
    if (wroteCr) flush += "    ctx->cr = cached_cr;\n";
    if (wroteXer) flush += "    ctx->xer = cached_xer;\n";
    if (wroteCtr) flush += "    ctx->ctr = cached_ctr;\n";
    const bool needsFlush = wroteCr || wroteXer || wroteCtr || kept.HasFlushes();

    // The signature and the opening brace are compared as whole lines, so a trailing carriage
    // return would keep them from matching.
    ReplaceAll(text, "\r\n", "\n");
    const std::string signature = CxxIdentifiers::FunctionDefinitionSignature(symbol);
    std::string out;
    out.reserve(text.size() + declarations.size() + 4 * flush.size() + 1);
    bool seenSignature = false, inBody = false;
    int32_t depth = 0;
    BraceDepth braces;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        const std::string_view line =
            std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The whole line must equal the signature. The next line that is just "{" then opens the
        // body, and lines in between are copied unchanged.
        if (!inBody && line == signature) seenSignature = true;
        if (seenSignature && line == "{") {
            out += "{\n";
            out += declarations;
            seenSignature = false;
            inBody = true;
            // The opening brace was emitted without being passed to Change, so the count starts at
            // 1, and a fresh BraceDepth drops any comment state.
            depth = 1;
            braces = BraceDepth();
        } else {
            // Matches a return that stands alone on its line. As the flush is several statements,
            // a conditional return needs braces around it, or the condition would govern just the
            // first store.
            if (inBody && needsFlush && Trim(line) == "return;") out += flush;
            out.append(line);
            out += '\n';
            if (inBody) {
                depth += braces.Change(line);
                // The closing brace brings the depth to 0, so returns in later functions get no
                // flush.
                if (depth <= 0) inBody = false;
            }
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace recomp
