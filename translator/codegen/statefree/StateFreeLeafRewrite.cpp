/*
 * Turns the emitted C++ text of a translated function into the body of its state-free variant, in
 * which guest registers are parameters and results and not fields of ctx. Rewrite cuts out the
 * body, drops blocks that need the full context, and then runs text substitutions whose order
 * matters: write-backs are deleted before context reads are renamed, and return statements are
 * built after the cached locals have their final form. It also adds to the contract the GQRs that
 * the text mentions. A last scan fails the translation if any use of ctx is left.
 */
#include "codegen/statefree/StateFreeLeafRewrite.h"

#include <cctype>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "codegen/expr/CxxIdentifiers.h"
#include "codegen/statefree/StateFreeCalls.h"
#include "core/Pcre2Pattern.h"
#include "core/TranslatorError.h"

namespace recomp {

namespace {

using Reg = StateFreeRegisterKind;

// Built once per process and only read afterwards, by every emitting thread.
struct Patterns {
    // The lazy match ends at the first END marker, so two blocks are removed separately and the
    // code between them stays. It also takes the surrounding white space, which is why a newline
    // is put in its place.
    Pcre2Pattern Differential{R"((?s)\s*// ZRQ_STATE_FREE_DIFFERENTIAL_BEGIN.*?// ZRQ_STATE_FREE_DIFFERENTIAL_END\s*)"};
    Pcre2Pattern GqrMention{R"(ctx->gqr\[(?<n>\d+)u?\])"};
    // The second template argument is the GQR number: "PPC_PsqLInline<0u, 3u>(ctx," yields 3. The
    // Known helpers do not match, so they add no GQR input.
    Pcre2Pattern QuantizedGqr{R"(PPC_Psq(?:L|St)(?:Stack|Resolved)?Inline<\d+u,\s*(?<n>\d+)u>\(ctx,)"};
    // The write-back patterns are tied to the start of a line. One that follows other code on its
    // line is left for the literal replacements in Rewrite and RewriteFile.
    Pcre2Pattern GprWriteBack{R"((?m)^\s*ctx->gpr\[\d+\]\s*=\s*cached_r\d+;\s*\r?\n?)"};
    Pcre2Pattern SpecialWriteBack{R"((?m)^\s*ctx->(?:cr|xer|ctr|lr)\s*=\s*cached_(?:cr|xer|ctr|lr);\s*\r?\n?)"};
    Pcre2Pattern FprWriteBack{R"((?m)^\s*ctx->fpr\[\d+\]\s*=\s*cached_f\d+;\s*\r?\n?)"};
    // Unlike SpecialWriteBack, this accepts any right-hand side, so it also removes stores of a
    // link constant.
    Pcre2Pattern LrAssignment{R"((?m)^\s*ctx->lr\s*=\s*[^;]+;\s*\r?\n?)"};
    Pcre2Pattern PsqL{R"(PPC_PsqLInline<(?<w>\d+)u,\s*(?<i>\d+)u>\(ctx,\s*)"};
    Pcre2Pattern PsqLStack{R"(PPC_PsqLStackInline<(?<w>\d+)u,\s*(?<i>\d+)u>\(ctx,\s*)"};
    Pcre2Pattern PsqSt{R"(PPC_PsqStInline<(?<w>\d+)u,\s*(?<i>\d+)u>\(ctx,\s*)"};
    Pcre2Pattern PsqStStack{R"(PPC_PsqStStackInline<(?<w>\d+)u,\s*(?<i>\d+)u>\(ctx,\s*)"};
    Pcre2Pattern PsqLResolved{R"(PPC_PsqLResolvedInline<(?<w>\d+)u,\s*(?<i>\d+)u>\(ctx,\s*)"};
    Pcre2Pattern PsqStResolved{R"(PPC_PsqStResolvedInline<(?<w>\d+)u,\s*(?<i>\d+)u>\(ctx,\s*)"};
    Pcre2Pattern PsqKnown{R"((?<helper>PPC_Psq(?:L|St)Known(?:Resolved|Stack)?Inline<[^>]+>)\(ctx,\s*)"};
    Pcre2Pattern FloatInPlace{R"(\b(?<helper>PpcF\w+Inline)\(ctx\b)"};
    // The lookahead keeps the quantized helpers out, since those need a GQR argument or have their
    // own pattern.
    Pcre2Pattern PairedArithmetic{R"(\b(?<helper>PPC_Ps(?!q)\w+Inline)\(ctx,\s*)"};
    Pcre2Pattern FloatCompare{R"(\bSetCRFloatResident\((?<cr>\w+),\s*ctx,\s*)"};
    Pcre2Pattern PlainReturn{R"(\breturn\s*;)"};
    Pcre2Pattern BracedReturn{R"(\breturn\s*\{)"};
    Pcre2Pattern Context{R"(\bctx\b)"};
    Pcre2Pattern CachedUInt{R"(\buint32_t\s+(?<name>cached_\w+)\b)"};
    Pcre2Pattern CachedFpr{R"(\bPPC_FPR\s+(?<name>cached_\w+)\b)"};
};

const Patterns& StateFreePatterns() {
    // A local static is initialized exactly once even when several threads make the first call
    // together.
    static const Patterns patterns;
    return patterns;
}

// Copies the text between matches and puts the callback's result in place of each match. Inserted
// text is not searched again, and the input stays unchanged until the caller assigns the result.
std::string Replace(const Pcre2Pattern& pattern, std::string_view text,
                    const std::function<std::string(const Pcre2Match&)>& replacement) {
    std::string out;
    size_t last = 0;
    for (const Pcre2Match& match : pattern.Matches(text)) {
        out.append(text.substr(last, match.Position() - last));
        out += replacement(match);
        last = match.End();
    }
    out.append(text.substr(last));
    return out;
}

std::string ReplaceWith(const Pcre2Pattern& pattern, std::string_view text, std::string_view with) {
    return Replace(pattern, text, [with](const Pcre2Match&) { return std::string(with); });
}

void ReplaceLiteral(std::string& text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text cannot loop forever.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// The message is a format string with one placeholder, which receives the entry address. It is
// chosen at run time, hence the runtime wrapper.
[[noreturn]] void FailAt(uint32_t entry, std::string_view what) {
    Fail(ErrorKind::BrokenInvariant, fmt::format("State-free ABI {}", fmt::format(fmt::runtime(what), entry)));
}

// Kinds with a single register are listed under number 0, which the default argument matches.
bool IsInput(const GuestAbiContract& contract, Reg kind, int32_t number = 0) {
    for (const StateFreeRegister& input : StateFreeCalls::StateFreeInputs(contract))
        if (input.Kind == kind && input.Number == number) return true;
    return false;
}

// Registers of one file: GPRs as "r"/"gpr", FPRs as "f"/"fpr".
void RewriteFile(std::string& body, const GuestAbiContract& contract, Reg kind) {
    const bool gpr = kind == Reg::Gpr;
    const char letter = gpr ? 'r' : 'f';
    const std::string_view file = gpr ? "gpr" : "fpr";
    const std::string_view type = gpr ? "uint32_t" : "PPC_FPR";
    // Both tests are made once, before the loop changes the text, and let bodies that do not use
    // this register file return early.
    const bool hasCached = Contains(body, fmt::format("cached_{}", letter));
    const bool hasContext = Contains(body, fmt::format("ctx->{}[", file));
    if (!hasCached && !hasContext) return;
    for (int32_t n = 0; n < 32; ++n) {
        // The closing bracket is part of the searched text, so register 1 does not match inside an
        // access to register 10.
        const std::string access = fmt::format("ctx->{}[{}]", file, n);
        // This has to come before the renaming below, which would otherwise turn the write-back
        // into an assignment to the parameter.
        if (hasCached && hasContext) ReplaceLiteral(body, fmt::format("{} = cached_{}{};", access, letter, n), "");
        if (IsInput(contract, kind, n)) {
            if (hasContext) ReplaceLiteral(body, access, fmt::format("native_{}{}", letter, n));
        } else if (hasCached && hasContext) {
            // A register that is no input has no parameter to load from, so its cached local
            // starts empty: "uint32_t cached_r5 = ctx->gpr[5];" becomes "uint32_t cached_r5{};".
            // Any other access to it stays and makes Rewrite's final scan fail.
            ReplaceLiteral(body, fmt::format("{} cached_{}{} = {};", type, letter, n, access),
                           fmt::format("{} cached_{}{}{{}};", type, letter, n));
        }
    }
}

}  // namespace

// The position must be that of the opening brace. For "{a{b}c}" and 0 the depth goes 1, 2, 1, 0
// and the result is 6. Every brace character counts, also in literals and comments, so the emitted
// text has to keep those balanced.
std::optional<size_t> StateFreeLeafRewrite::MatchingBrace(std::string_view text, size_t open) {
    int64_t depth = 0;
    for (size_t at = open; at < text.size(); ++at) {
        if (text[at] == '{') ++depth;
        else if (text[at] == '}' && --depth == 0) return at;
    }
    return std::nullopt;
}

// Keeps only the state-free branch of each guarded direct call: "if (ZrqStateFreeAbiEnabled(...))
// { A } else { B }" becomes " A ". The branch loses its braces, so its declarations move into the
// enclosing scope. Text with an unclosed brace is returned as far as it has been rewritten.
std::string StateFreeLeafRewrite::RemoveStateFreeDirectCallFallbacks(std::string_view input) {
    static constexpr std::string_view kTest = "if (ZrqStateFreeAbiEnabled(";
    std::string text(input);
    size_t from = 0;
    while (true) {
        const size_t test = text.find(kTest, from);
        if (test == std::string::npos) return text;
        const size_t open = text.find('{', test);
        if (open == std::string::npos) return text;
        const auto close = MatchingBrace(text, open);
        if (!close) return text;
        size_t at = *close + 1;
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        // The position may equal the text's length here; the comparison then sees an empty string
        // and finds no "else".
        if (text.compare(at, 4, "else") == 0) {
            at += 4;
            while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
            // Only a braced else is a fallback to remove. With an "else if" or no else the
            // statement stays as it is, and the search continues behind its first block.
            if (at < text.size() && text[at] == '{') {
                const auto elseClose = MatchingBrace(text, at);
                if (!elseClose) return text;
                const std::string branch = text.substr(open + 1, *close - open - 1);
                text.replace(test, *elseClose + 1 - test, branch);
                // The search resumes behind the kept branch, whose own text is not examined again.
                from = test + branch.size();
                continue;
            }
        }
        from = *close + 1;
    }
}

// Finds the names of the cached locals declared anywhere in the text, whatever their scope, for
// both integer and FPR types.
std::set<std::string> StateFreeLeafRewrite::CollectStateFreeCachedDeclarations(std::string_view text) {
    std::set<std::string> names;
    for (const Pcre2Pattern* pattern : {&StateFreePatterns().CachedUInt, &StateFreePatterns().CachedFpr})
        for (const Pcre2Match& match : pattern->Matches(text)) names.emplace(*match.Group("name"));
    return names;
}

// Builds the statement that returns the outputs in contract order. A cached local holds the
// current value of its register, so it is preferred where the body declares one; otherwise the
// parameter is returned.
std::string StateFreeLeafRewrite::StateFreeReturnExpression(const GuestAbiContract& contract, std::string_view body) {
    const std::set<std::string> cached = CollectStateFreeCachedDeclarations(body);
    const std::vector<StateFreeRegister> outputs = StateFreeCalls::StateFreeOutputs(contract);
    std::vector<std::string> elements;
    for (const StateFreeRegister& output : outputs) {
        // The native name and, for the registers the cache can hold, the cached one.
        std::string name;
        switch (output.Kind) {
            case Reg::Gpr: name = fmt::format("r{}", output.Number); break;
            case Reg::Fpr: name = fmt::format("f{}", output.Number); break;
            case Reg::Cr: name = "cr"; break;
            case Reg::Xer: name = "xer"; break;
            case Reg::Ctr: name = "ctr"; break;
            case Reg::Lr: name = "lr"; break;
            case Reg::Fpscr: name = "fpscr"; break;
            case Reg::Gqr: name = fmt::format("gqr{}", output.Number); break;
            case Reg::Hid: name = fmt::format("hid{}", output.Number); break;
        }
        // LR, FPSCR, GQRs and HIDs are returned from the parameter even if a cached local of that
        // name exists, so their changes must have been made to the parameter itself.
        const bool cacheable = output.Kind == Reg::Gpr || output.Kind == Reg::Fpr || output.Kind == Reg::Cr ||
                               output.Kind == Reg::Xer || output.Kind == Reg::Ctr;
        std::string value = cacheable && cached.contains("cached_" + name) ? "cached_" + name : "native_" + name;
        // Shapes 1 and 2 carry 64-bit values, while structure fields keep the register's own type.
        if (StateFreeCalls::ResultShape(outputs) <= 2) value = fmt::format("static_cast<uint64_t>({})", value);
        elements.push_back(std::move(value));
    }
    // Braces are left out only for a single plain value. Output r3 with a cached local gives
    // "return static_cast<uint64_t>(cached_r3);", whereas f1 alone has shape 3 and gives "return {
    // cached_f1 };".
    if (elements.size() == 1 && StateFreeCalls::ResultShape(outputs) == 1) return fmt::format("return {};", elements.front());
    return fmt::format("return {{ {} }};", fmt::join(elements, ", "));
}

StateFreeLeafBody StateFreeLeafRewrite::Rewrite(std::string_view text, std::string_view symbol, uint32_t entry,
                                                const GuestAbiContract& contract) {
    const Patterns& p = StateFreePatterns();
    if (!StateFreeCalls::IsStateFreeCallSafe(contract)) FailAt(entry, "at 0x{:08X} crosses a full-context boundary.");
    const size_t definition = text.find(CxxIdentifiers::FunctionDefinitionSignature(symbol));
    if (definition == std::string_view::npos) FailAt(entry, "could not find the leaf body for 0x{:08X}.");
    const size_t open = text.find('{', definition);
    if (open == std::string_view::npos) FailAt(entry, "found no body for 0x{:08X}.");
    const auto close = MatchingBrace(text, open);
    if (!close) FailAt(entry, "found an unterminated body for 0x{:08X}.");

    std::string body = ReplaceWith(p.Differential, text.substr(open + 1, *close - open - 1), "\n");
    // This precedes the search for GQRs and the renaming, so that the fallback branches neither
    // add inputs nor leave context uses behind.
    body = RemoveStateFreeDirectCallFallbacks(body);

    // A GQR named in the body becomes an input even if the contract does not list it, because the
    // redirected helpers below take it as a parameter. "PPC_PsqStInline<0u, 5u>(ctx," sets bit 5,
    // which is 0x20. Numbers above 7 match nothing and are ignored.
    GuestAbiContract widened = contract;
    for (const Pcre2Pattern* pattern : {&p.GqrMention, &p.QuantizedGqr})
        for (const Pcre2Match& match : pattern->Matches(body))
            for (uint32_t n = 0; n < 8; ++n)
                if (*match.Group("n") == std::to_string(n)) widened.GqrReadBeforeWriteMask |= 1u << n;

    // The outputs leave through the return statement, so the write-backs are not needed. They must
    // go before "ctx->" is renamed, or these patterns would no longer find them.
    for (const Pcre2Pattern* pattern : {&p.GprWriteBack, &p.SpecialWriteBack, &p.FprWriteBack})
        body = ReplaceWith(*pattern, body, "");

    RewriteFile(body, widened, Reg::Gpr);
    RewriteFile(body, widened, Reg::Fpr);

    for (std::string_view name : {"cr", "xer", "ctr", "lr"}) ReplaceLiteral(body, fmt::format("ctx->{0} = cached_{0};", name), "");
    if (IsInput(widened, Reg::Cr)) ReplaceLiteral(body, "ctx->cr", "native_cr");
    if (IsInput(widened, Reg::Xer)) ReplaceLiteral(body, "ctx->xer", "native_xer");
    if (IsInput(widened, Reg::Ctr)) ReplaceLiteral(body, "ctx->ctr", "native_ctr");
    // As an input, LR becomes a parameter that can be both read and assigned, and the return
    // expression takes it from there. Otherwise there is no such parameter, and each assignment to
    // it is removed with its right-hand side.
    if (IsInput(widened, Reg::Lr)) ReplaceLiteral(body, "ctx->lr", "native_lr");
    else body = ReplaceWith(p.LrAssignment, body, "");
    if (IsInput(widened, Reg::Fpscr)) ReplaceLiteral(body, "ctx->fpscr", "native_fpscr");
    for (int32_t n = 0; n < 8; ++n) {
        if (!IsInput(widened, Reg::Gqr, n)) continue;
        // The emitted index occurs with and without the unsigned suffix, so both spellings are
        // replaced.
        ReplaceLiteral(body, fmt::format("ctx->gqr[{}]", n), fmt::format("native_gqr{}", n));
        ReplaceLiteral(body, fmt::format("ctx->gqr[{}u]", n), fmt::format("native_gqr{}", n));
    }
    for (int32_t n = 0; n < 3; ++n)
        if (IsInput(widened, Reg::Hid, n)) ReplaceLiteral(body, fmt::format("ctx->hid{}", n), fmt::format("native_hid{}", n));

    struct Redirect {
        const Pcre2Pattern* Pattern;
        std::string_view Helper;
        std::string_view Stack;  // the helper's third template argument, when it has one
    };
    // The helpers that would fetch the GQR from the context are exchanged for forms that take its
    // value. "PPC_PsqLStackInline<1u, 2u>(ctx, " becomes "PPC_PsqLStateInline<1u, 2u,
    // true>(native_gqr2, ". The parameter exists because the search above made GQR 2 an input.
    for (const Redirect& redirect : {Redirect{&p.PsqL, "PPC_PsqLStateInline", "false"},
                                     Redirect{&p.PsqLStack, "PPC_PsqLStateInline", "true"},
                                     Redirect{&p.PsqSt, "PPC_PsqStStateInline", "false"},
                                     Redirect{&p.PsqStStack, "PPC_PsqStStateInline", "true"},
                                     Redirect{&p.PsqLResolved, "PPC_PsqLResolvedStateInline", ""},
                                     Redirect{&p.PsqStResolved, "PPC_PsqStResolvedStateInline", ""}}) {
        body = Replace(*redirect.Pattern, body, [&redirect](const Pcre2Match& match) {
            const std::string_view w = *match.Group("w");
            const std::string_view i = *match.Group("i");
            if (redirect.Stack.empty()) return fmt::format("{}<{}u, {}u>(native_gqr{}, ", redirect.Helper, w, i, i);
            return fmt::format("{}<{}u, {}u, {}>(native_gqr{}, ", redirect.Helper, w, i, redirect.Stack, i);
        });
    }
    // The in-place float and paired forms and the compares use the thread's context, which
    // is the caller's: a leaf has none of its own.
    for (const Pcre2Pattern* pattern : {&p.PsqKnown, &p.PairedArithmetic})
        body = Replace(*pattern, body,
                       [](const Pcre2Match& match) { return fmt::format("{}(nullptr, ", *match.Group("helper")); });
    // This pattern ends at ctx and leaves the rest in place, so it also fits a helper whose only
    // argument is the context.
    body = Replace(p.FloatInPlace, body,
                   [](const Pcre2Match& match) { return fmt::format("{}(nullptr", *match.Group("helper")); });
    body = Replace(p.FloatCompare, body, [](const Pcre2Match& match) {
        return fmt::format("SetCRFloatResident({}, nullptr, ", *match.Group("cr"));
    });

    // A register that is no input has no parameter, so its cached local starts at 0. For CR, XER
    // and CTR this means the contract lists neither a read before a write nor a possible write.
    if (!IsInput(widened, Reg::Cr)) ReplaceLiteral(body, "uint32_t cached_cr = ctx->cr;", "uint32_t cached_cr = 0;");
    if (!IsInput(widened, Reg::Xer)) ReplaceLiteral(body, "uint32_t cached_xer = ctx->xer;", "uint32_t cached_xer = 0;");
    if (!IsInput(widened, Reg::Ctr)) ReplaceLiteral(body, "uint32_t cached_ctr = ctx->ctr;", "uint32_t cached_ctr = 0;");

    if (StateFreeCalls::StateFreeHasOutputs(widened)) {
        // The body must be in its final form here, since the statement chooses between cached and
        // native names by the declarations it finds.
        const std::string statement = StateFreeReturnExpression(widened, body);
        body = ReplaceWith(p.PlainReturn, body, statement);
        // A body without a braced return gets the statement at its end, so running off the end
        // still returns the outputs. The statement for a single plain value has no brace, so
        // inserting it at an earlier return does not prevent this.
        if (!p.BracedReturn.IsMatch(body)) body += fmt::format("\n    {}\n", statement);
    }

    // The variant's parameter list has no ctx, so a remaining use could not compile there. Failing
    // here names the entry and quotes the offending lines, which shows which form of access has no
    // substitution yet.
    if (p.Context.IsMatch(body)) {
        std::vector<std::string_view> lines;
        std::string_view rest = body;
        while (true) {
            // For the last line no newline is found, and the substring then takes all that is
            // left, so text without a final newline is searched too.
            const size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (p.Context.IsMatch(line)) lines.push_back(Trim(line));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        Fail(ErrorKind::BrokenInvariant, fmt::format("State-free ABI at 0x{:08X} retained CpuContext access: {}", entry,
                                                     fmt::join(lines, " | ")));
    }
    // The widened contract goes back with the body, because the parameter list has to contain the
    // GQRs added above.
    return {std::move(body), std::move(widened)};
}

}  // namespace recomp
