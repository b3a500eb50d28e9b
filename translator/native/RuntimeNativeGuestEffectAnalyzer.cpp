/*
 * Works out, from stripped source text, which guest registers a native function may read or write
 * and whether calling it needs the whole CPU context. AnalyzeSources examines the sources in
 * parallel and then merges the findings one by one, by address. A function with a named CpuContext
 * pointer is judged by its body, another one by its signature unless its body names an entry point
 * listed in BoundaryRules. Where the text does not settle the matter, the answer falls back to the
 * complete context, with all registers read and written. An address ends up as either precise or
 * conservative.
 */
#include "native/RuntimeNativeGuestEffectAnalyzer.h"

#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/IndexedParallel.h"
#include "core/Pcre2Pattern.h"
#include "core/Text.h"
#include "ir/GuestTargetParser.h"
#include "native/NativeSourceParsing.h"
#include "native/RuntimeNativePatterns.h"

namespace recomp {
namespace {

using Analyzer = RuntimeNativeGuestEffectAnalyzer;

// In the register masks bit n stands for register n: r3 is 1 << 3 = 0x8, and r3 with r4 is 0x8 +
// 0x10 = 0x18. The condition register mask has one bit for each of its eight fields.
constexpr uint32_t kAllRegisters = 0xFFFFFFFFu;
constexpr uint8_t kAllCrFields = 0xFF;
constexpr uint32_t kGprReturnRegisters = 0x18;  // r3 and r4
constexpr uint32_t kFprReturnRegister = 0x2;    // f1
constexpr uint32_t kR3 = 0x8;
constexpr uint32_t kStackPointer = 0x2;  // r1: arguments past r10 are passed on the stack
constexpr int kFirstIntegerArgument = 3;
constexpr int kLastIntegerArgument = 10;
constexpr int kFirstFloatArgument = 1;
constexpr int kLastFloatArgument = 13;

// A literal piece of a pattern: every ASCII character that is not a letter or digit is
// escaped, which PCRE2 always reads as that character itself.
std::string EscapeForPattern(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up stay bare so that backslashes do not split a multi-byte UTF-8
        // character. For example, "ns::f" becomes "ns\:\:f".
        bool plain = u >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!plain) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

const Pcre2Pattern& ContextParameterPattern() {
    static const Pcre2Pattern pattern(R"(\bCpuContext\s*\*\s*(?<name>[A-Za-z_][A-Za-z0-9_]*))");
    return pattern;
}

struct BoundaryRule {
    const char* Pattern;
    GuestCallBoundaryFlags Flags;
};

// Entry points of the runtime whose use says what a call of the native function may do to
// the guest beyond its own registers.
const std::vector<std::pair<std::unique_ptr<Pcre2Pattern>, GuestCallBoundaryFlags>>& BoundaryRules() {
    using F = GuestCallBoundaryFlags;
    // Each row includes RequiresCompleteContext, so a hit in any row also gives up the
    // per-register masks. A new row without that flag would let the masks stand beside its flags.
    static const BoundaryRule rules[] = {
        {R"(\b(CurrentCpuContext|TryGetCpuContext|GetPersistentCpuContext|CpuContextScope)\b)", F::RequiresCompleteContext},
        {R"(\b(InvokeDirectCpu|InvokeIndirectCpu|InvokeIndirectJump|InvokeGuestCallback)\b)",
         F::InvokesGuestCode | F::RequiresCompleteContext},
        {R"(\b(YieldToScheduler|SuspendCurrent|SleepCurrent|WaitFor|BlockCurrent)\b)", F::CanSuspend | F::RequiresCompleteContext},
        {R"(\b(SwitchTo|SelectThread|RunReadyThreads|ScheduleThread)\b)", F::CanSwitchThreads | F::RequiresCompleteContext},
    };
    // Compiled once, on first use; initialisation of a static local is thread-safe, which matters
    // because sources are analysed in parallel.
    static const auto compiled = [] {
        std::vector<std::pair<std::unique_ptr<Pcre2Pattern>, GuestCallBoundaryFlags>> list;
        for (const BoundaryRule& rule : rules) list.emplace_back(std::make_unique<Pcre2Pattern>(rule.Pattern), rule.Flags);
        return list;
    }();
    return compiled;
}

// The end anchor accepts leading words, as in "static void", and refuses "void*", which is a
// pointer result in r3.
bool IsVoidType(std::string_view type) {
    static const Pcre2Pattern pattern(R"(\bvoid\s*$)");
    return pattern.IsMatch(type);
}

bool IsFloatType(std::string_view type) {
    static const Pcre2Pattern pattern(R"(\b(float|double)\s*$)");
    return pattern.IsMatch(type);
}

// Covers both spellings of an empty list, "f()" and "f(void)"; the split gives one piece for
// either, and it must not use up r3.
bool IsVoidParameter(std::string_view piece) { return piece.empty() || EqualsIgnoreCase(piece, "void"); }

// A 64-bit integer value: the guest passes and returns it in a register pair.
bool IsWideIntegerType(std::string_view type) {
    // Matches "unsigned long long" and "uint64_t" alike. A pointer or reference to such a type is
    // excluded because it fits one register.
    static const Pcre2Pattern pattern(R"(\b(long\s+long|u?int64_t)\b)");
    return type.find_first_of("*&") == std::string_view::npos && pattern.IsMatch(type);
}

// The contract a native function with plain C++ parameters has by the guest calling
// convention: its parameters are read from their argument registers and its result is
// left in r3 or f1.
GuestAbiContract SignatureContract(const std::vector<std::string_view>& pieces, std::string_view returnType,
                                   GuestCallBoundaryFlags flags) {
    // Traced for (int a, int64_t b, float c): a takes r3, the counter moves from 4 to 5 for the
    // pair r5:r6, and c takes f1. That makes the integer mask 0x8 | 0x60 = 0x68 and the float mask
    // 0x2.
    uint32_t gprReads = 0;
    uint32_t fprReads = 0;
    int nextInteger = kFirstIntegerArgument;
    int nextFloat = kFirstFloatArgument;
    for (std::string_view piece : pieces) {
        std::string_view parameter = Trim(piece);
        if (IsVoidParameter(parameter)) continue;
        if (NativeSourceParsing::IsFloatingPointValueArgument(parameter)) {
            if (nextFloat <= kLastFloatArgument) fprReads |= 1u << nextFloat;
            ++nextFloat;
        } else if (IsWideIntegerType(parameter)) {
            // An aligned pair (r3:r4, r5:r6, r7:r8, r9:r10); once no pair is left, this and
            // every later integer go on the stack.
            if (nextInteger % 2 == 0) ++nextInteger;
            // A counter of 9 still yields r9:r10. A counter of 10 has just become 11, so r10 stays
            // unused and the value is read from the stack.
            if (nextInteger + 1 <= kLastIntegerArgument) {
                gprReads |= 3u << nextInteger;
                nextInteger += 2;
            } else {
                gprReads |= kStackPointer;
                // Placing the counter past r10 keeps a later narrow integer from going back to a
                // register that was skipped.
                nextInteger = kLastIntegerArgument + 1;
            }
        } else {
            if (nextInteger <= kLastIntegerArgument)
                gprReads |= 1u << nextInteger;
            else
                gprReads |= kStackPointer;
            ++nextInteger;
        }
    }
    std::string_view type = Trim(returnType);
    bool returnsVoid = IsVoidType(type);
    bool returnsFloat = !returnsVoid && IsFloatType(type);
    uint32_t results = returnsVoid || returnsFloat ? 0 : IsWideIntegerType(type) ? kGprReturnRegisters : kR3;
    GuestAbiContract contract;
    contract.GprReadBeforeWriteMask = gprReads;
    // The function receives no context pointer, so the one register it is taken to write is its
    // result, and the possible writes equal the return mask.
    contract.GprPossibleWriteMask = contract.GprReturnMask = results;
    contract.FprReadBeforeWriteMask = fprReads;
    contract.FprPossibleWriteMask = contract.FprReturnMask = returnsFloat ? kFprReturnRegister : 0;
    contract.BoundaryFlags = flags;
    return contract;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool IsIdentifierCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The identifier that ends `text` (after trailing blanks), or empty.
std::string_view LastWord(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && IsSpace(text[end - 1])) --end;
    size_t start = end;
    while (start > 0 && IsIdentifierCharacter(text[start - 1])) --start;
    return text.substr(start, end - start);
}

// Serves two tests: after one of these words an "&" is unary, and a "(" opens a condition or an
// operand instead of an argument list.
bool IsExpressionKeyword(std::string_view word) {
    static constexpr std::string_view kKeywords[] = {"return", "co_return", "throw", "case", "sizeof", "if",
                                                     "while", "switch", "for", "decltype", "alignof", "noexcept"};
    for (std::string_view keyword : kKeywords)
        if (word == keyword) return true;
    return false;
}

// Whether the "&" that ends `head` takes an address (unary) rather than combining two
// values (binary): a binary "&" follows an operand, that is a name, a literal, ")" or "]"
// (but not a keyword such as return, nor the ")" of a pointer cast such as "(float*)").
bool TakesAddress(std::string_view head) {
    if (!head.ends_with("&") || head.ends_with("&&")) return false;
    std::string_view operand = head.substr(0, head.size() - 1);
    while (!operand.empty() && IsSpace(operand.back())) operand.remove_suffix(1);
    if (operand.empty()) return true;
    char last = operand.back();
    if (last == ']') return false;
    if (last == ')') {
        std::string_view inside = operand.substr(0, operand.size() - 1);
        while (!inside.empty() && IsSpace(inside.back())) inside.remove_suffix(1);
        return !inside.empty() && (inside.back() == '*' || inside.back() == '&');
    }
    // Punctuation before the "&", as in "f(&" or "= &", leaves no left operand, so it is unary.
    if (!IsIdentifierCharacter(last)) return true;
    return IsExpressionKeyword(LastWord(operand));
}

// A reference declared and bound to what follows: "T& r = ", "auto&& r{".
const Pcre2Pattern& ReferenceBindingPattern() {
    // The lookahead rejects "==", so "a & b == " is read as a comparison and not as a binding.
    static const Pcre2Pattern pattern(R"([\w>]\s*&&?\s*[A-Za-z_][A-Za-z0-9_]*\s*(?:=(?!=)|\{)\s*$)");
    return pattern;
}

// Whether an argument of a call may start right after `head`: after "," or after the "("
// of a call (a name that is no keyword, a template's ">", or a callable expression).
bool IsCallArgumentStart(std::string_view head) {
    // What the comma separates is not checked, so one in a brace list counts too. That can add a
    // write to the contract but does not drop one.
    if (head.ends_with(",")) return true;
    if (!head.ends_with("(")) return false;
    std::string_view callee = head.substr(0, head.size() - 1);
    while (!callee.empty() && IsSpace(callee.back())) callee.remove_suffix(1);
    // A "(" that opens the text, or one after an operator as in "a + (", only groups.
    if (callee.empty()) return false;
    char last = callee.back();
    if (last == '>' || last == ')' || last == ']') return true;
    return IsIdentifierCharacter(last) && !IsExpressionKeyword(LastWord(callee));
}

// Whether the context pointer itself is used other than to reach one of its members:
// handed on, stored, dereferenced as a whole, its address taken. A null test and a cast
// to void are the only other uses that leave the context where it is.
bool ContextEscapes(std::string_view body, const std::string& name) {
    // The name must arrive already escaped, since it is spliced in as it stands. The lookbehinds
    // skip longer words and members or qualified names that merely share it, such as "other.ctx"
    // or "other->ctx".
    const Pcre2Pattern mention(R"((?<![\w.])(?<!->)(?<!::))" + name + R"(\b)");
    static const Pcre2Pattern memberAccess(R"(^\s*->)");
    static const Pcre2Pattern nullTest(R"(^\s*[!=]=\s*(?:nullptr|NULL|0)\b)");
    static const Pcre2Pattern voidCast(R"(\(\s*void\s*\)\s*$)");
    for (const Pcre2Match& match : mention.Matches(body)) {
        std::string_view head = body.substr(0, match.Position());
        std::string_view rest = body.substr(match.End());
        if (memberAccess.IsMatch(rest) || nullTest.IsMatch(rest)) continue;
        std::string_view trimmedHead = head;
        while (!trimmedHead.empty() && IsSpace(trimmedHead.back())) trimmedHead.remove_suffix(1);
        // Lets "!ctx" and "(void)ctx" pass. A bare "if (ctx)" is not recognised here and counts as
        // an escape, which costs precision but loses no effect.
        if (trimmedHead.ends_with("!") || voidCast.IsMatch(head)) continue;
        return true;
    }
    return false;
}

struct Addition {
    uint32_t Address = 0;
    GuestAbiContract Contract;
    bool IsPrecise = false;
};

bool IsPreciseContract(const GuestAbiContract& contract) { return !contract.HasFullSynchronizationFence(); }

Addition Conservative(uint32_t address) {
    return Addition{address, Analyzer::CompleteContextContract(kNoBoundaryFlags), false};
}

// What one source contributes, in the order the additions are merged.
std::vector<Addition> AnalyzeSource(const NativeSourceFile& source) {
    std::string_view content = source.Content;
    std::vector<Addition> additions;
    // Filled by the first loop and consulted by the second, so the overrides must be handled
    // first. It covers this source alone; findings from other sources meet these in the merge.
    std::set<uint32_t> overridden;
    for (const Pcre2Match& match : RuntimeNativePatterns::NativeOverrideSignaturePattern().Matches(content)) {
        uint32_t address = GuestTargetParser::ParseHexAddress(match.Group("address"));
        overridden.insert(address);
        std::string returnType;
        std::string parameters;
        GuestAbiContract contract;
        // The parse comes first because the analysis needs its two outputs. Success of both does
        // not yet mean precise: a body that invokes guest code yields a complete-context contract,
        // and IsPreciseContract then decides.
        if (Analyzer::TryParseStubTail(*match.Group("tail"), match.Participated("void"), returnType, parameters) &&
            Analyzer::TryAnalyzeRegisteredFunction(content, *match.Group("symbol"), returnType, parameters, contract))
            additions.push_back(Addition{address, contract, IsPreciseContract(contract)});
        else
            additions.push_back(Conservative(address));
    }
    for (const Pcre2Match& match : RuntimeNativePatterns::NativeFunctionRegistrationPattern().Matches(content)) {
        uint32_t address = GuestTargetParser::ParseHexAddress(match.Group("address"));
        // The override's own signature describes the function better than its registration.
        if (overridden.contains(address)) continue;
        std::string_view symbol = *match.Group("symbol");
        Analyzer::FunctionDefinition definition;
        GuestAbiContract contract;
        // The signature is taken from the definition, so a function registered here but defined in
        // another source ends as conservative.
        if (Analyzer::TryExtractFunction(content, symbol, definition) &&
            Analyzer::TryAnalyzeRegisteredFunction(content, symbol, definition.ReturnRepresentation, definition.Arguments,
                                                   contract))
            additions.push_back(Addition{address, contract, IsPreciseContract(contract)});
        else
            additions.push_back(Conservative(address));
    }
    // Fatal stubs are added without consulting the overridden set, so an address that also has an
    // override becomes conservative in the merge.
    for (const Pcre2Match& match : RuntimeNativePatterns::FatalStubPattern().Matches(content))
        additions.push_back(Conservative(GuestTargetParser::ParseHexAddress(match.Group("address"))));
    return additions;
}

}  // namespace

RuntimeNativeGuestEffectSet RuntimeNativeGuestEffectAnalyzer::AnalyzeSources(const std::vector<NativeSourceFile>& sources) {
    std::vector<std::vector<Addition>> perSource =
        ComputeSlotsInParallel<std::vector<Addition>>(sources.size(), LoopOptions::SharedPool(),
                                                      [&](size_t i) { return AnalyzeSource(sources[i]); });
    RuntimeNativeGuestEffectSet::ContractMap contracts;
    RuntimeNativeGuestEffectSet::AddressSet precise;
    RuntimeNativeGuestEffectSet::AddressSet conservative;
    for (const std::vector<Addition>& additions : perSource) {
        for (const Addition& addition : additions) {
            GuestAbiContract contract = addition.Contract;
            bool isPrecise = addition.IsPrecise;
            auto existing = contracts.find(addition.Address);
            if (existing != contracts.end()) {
                contract = MergeAlternativeContracts(existing->second, contract);
                // An address stays precise while each finding for it is precise. After one
                // conservative finding it is no longer in the precise set, so a later precise one
                // cannot bring it back.
                isPrecise = precise.contains(addition.Address) && isPrecise && IsPreciseContract(contract);
            }
            contracts.insert_or_assign(addition.Address, contract);
            if (isPrecise) {
                precise.insert(addition.Address);
                conservative.erase(addition.Address);
            } else {
                conservative.insert(addition.Address);
                precise.erase(addition.Address);
            }
        }
    }
    RuntimeNativeGuestEffectSet set;
    set.Contracts = std::make_shared<const RuntimeNativeGuestEffectSet::ContractMap>(std::move(contracts));
    set.PreciseContracts = std::make_shared<const RuntimeNativeGuestEffectSet::AddressSet>(std::move(precise));
    set.ConservativeContracts = std::make_shared<const RuntimeNativeGuestEffectSet::AddressSet>(std::move(conservative));
    return set;
}

bool RuntimeNativeGuestEffectAnalyzer::TryParseStubTail(std::string_view tail, bool isVoid, std::string& returnType,
                                                        std::string& parameters) {
    // The outputs are written before the tail is checked, so after a false return their contents
    // mean nothing.
    returnType = "void";
    parameters.clear();
    size_t position = 0;
    if (!isVoid) {
        // For "float, (int a, float b)" the comma at index 5 ends the return type; one inside
        // "std::pair<int, int>" is nested and passed over.
        size_t comma = FindTopLevelComma(tail);
        if (comma == std::string_view::npos) return false;
        returnType = std::string(Trim(tail.substr(0, comma)));
        position = comma + 1;
    }
    while (position < tail.size() && IsBlank(tail.substr(position, 1))) ++position;
    if (position >= tail.size() || tail[position] != '(') return false;
    size_t close = FindMatching(tail, position, '(', ')');
    if (close == std::string_view::npos) return false;
    parameters = std::string(tail.substr(position + 1, close - position - 1));
    return true;
}

bool RuntimeNativeGuestEffectAnalyzer::TryExtractFunction(std::string_view content, std::string_view symbol,
                                                          FunctionDefinition& definition) {
    // Ending in "{" makes the pattern pass over declarations and plain calls. The parameter group
    // stops at the first ")", so a list with nested parentheses does not match.
    const Pcre2Pattern pattern(R"((?:extern\s+\"C\"\s+)?(?<return>[A-Za-z_][A-Za-z0-9_:<>\s*&]*?)\b)" +
                               EscapeForPattern(symbol) + R"(\s*\((?<args>[^)]*)\)\s*(?:noexcept\s*)?\{)");
    for (const Pcre2Match& match : pattern.Matches(content)) {
        // The match ends with the opening brace, so its index is one less than the end. Braces in
        // literals and comments were removed beforehand and cannot upset the count.
        size_t open = match.End() - 1;
        size_t close = FindMatching(content, open, '{', '}');
        if (close == std::string_view::npos) continue;
        definition.ReturnRepresentation = std::string(Trim(*match.Group("return")));
        definition.Arguments = std::string(*match.Group("args"));
        definition.Body = std::string(content.substr(open + 1, close - open - 1));
        std::optional<Pcre2Match> context = ContextParameterPattern().Search(definition.Arguments);
        definition.ContextName = context ? std::string(*context->Group("name")) : std::string();
        return true;
    }
    return false;
}

bool RuntimeNativeGuestEffectAnalyzer::TryAnalyzeRegisteredFunction(std::string_view content, std::string_view symbol,
                                                                    std::string_view returnType,
                                                                    std::string_view parameters,
                                                                    GuestAbiContract& contract) {
    std::vector<std::string_view> pieces = NativeSourceParsing::SplitArguments(parameters);
    FunctionDefinition definition;
    bool found = TryExtractFunction(content, symbol, definition);
    // The contract is filled even on failure. A true return says that a body was found, not that
    // the contract is precise.
    if (!found) {
        contract = CompleteContextContract(kNoBoundaryFlags);
        return false;
    }
    // The first parameter that is a named context decides, and the declared types of the others
    // are then ignored: such a function is described by what its body does to the context.
    for (std::string_view piece : pieces) {
        if (std::optional<Pcre2Match> context = ContextParameterPattern().Search(piece)) {
            contract = AnalyzeContextBody(definition.Body, *context->Group("name"));
            return true;
        }
    }
    // No context parameter was found, yet the body may obtain a context through a name such as
    // CurrentCpuContext, so it is searched before the signature is relied on.
    GuestCallBoundaryFlags flags = AnalyzeBoundaryFlags(definition.Body);
    contract = HasFlag(flags, GuestCallBoundaryFlags::RequiresCompleteContext) ? CompleteContextContract(flags)
                                                                               : SignatureContract(pieces, returnType, flags);
    return true;
}

GuestAbiContract RuntimeNativeGuestEffectAnalyzer::AnalyzeContextBody(std::string_view body, std::string_view contextName) {
    const std::string context = R"(\b)" + EscapeForPattern(contextName) + R"(\s*->\s*)";
    // Accesses are only gathered into masks, and their order in the body is not followed. A
    // register written first and read later still counts as read.
    uint32_t gprReads = 0, gprWrites = 0, fprReads = 0, fprWrites = 0;
    GuestCallBoundaryFlags flags = kNoBoundaryFlags;

    auto analyzeIndexed = [&](std::string_view member, uint32_t& reads, uint32_t& writes) {
        // The optional ".field" belongs to the match so that the operator after it is what gets
        // classified: in "ctx->fpr[1].f64 = x" the text that follows is "= x".
        const Pcre2Pattern pattern(context + std::string(member) +
                                   R"(\s*\[\s*(?<index>[0-9]+)\s*\](?:\s*\.\s*[A-Za-z_][A-Za-z0-9_]*)?)");
        for (const Pcre2Match& match : pattern.Matches(body)) {
            int32_t index = 0;
            std::optional<int32_t> parsed = ParseDecimalInt32(*match.Group("index"));
            if (parsed) index = *parsed;
            // An index that overflows or exceeds 31 has no mask bit, and shifting by 32 or more
            // would be undefined, so the whole context is demanded and the loop moves on.
            if (!parsed || index < 0 || index > 31) {
                flags = flags | GuestCallBoundaryFlags::RequiresCompleteContext;
                continue;
            }
            Access access = ClassifyAccess(body, match.Position(), match.End());
            if (access.Escapes) flags = flags | GuestCallBoundaryFlags::RequiresCompleteContext;
            // For "ctx->gpr[3] = ctx->gpr[4] + 1" the first match sets write bit 0x8 and the
            // second sets read bit 0x10.
            if (access.Reads) reads |= 1u << index;
            if (access.Writes) writes |= 1u << index;
        }
    };
    analyzeIndexed("gpr", gprReads, gprWrites);
    analyzeIndexed("fpr", fprReads, fprWrites);

    uint8_t crReads = 0, crWrites = 0;
    bool scalarReads[3] = {false, false, false};
    bool scalarWrites[3] = {false, false, false};
    const char* scalars[] = {"cr", "xer", "ctr", "lr"};
    // Index 0 is cr; the others land one place lower in the arrays: xer at 0, ctr at 1, lr at 2.
    // The order of the names must stay in step with the assignments at the end.
    for (size_t member = 0; member < std::size(scalars); ++member) {
        const Pcre2Pattern pattern(context + scalars[member] + R"(\b)");
        for (const Pcre2Match& match : pattern.Matches(body)) {
            Access access = ClassifyAccess(body, match.Position(), match.End());
            if (access.Escapes) flags = flags | GuestCallBoundaryFlags::RequiresCompleteContext;
            if (member == 0) {
                if (access.Reads) crReads = kAllCrFields;
                if (access.Writes) crWrites = kAllCrFields;
            } else {
                scalarReads[member - 1] |= access.Reads;
                scalarWrites[member - 1] |= access.Writes;
            }
        }
    }

    const std::string name = EscapeForPattern(contextName);
    // The loops above match none of these forms, so without this list a use such as "ctx->gpr[i]"
    // would vanish from the contract unnoticed.
    const std::string opaqueUses[] = {
        // A register array indexed by anything but one decimal literal: which register the
        // access reaches is unknown. (Catches "[i]" as well as "[3 + i]".)
        context + R"((gpr|fpr)\s*\[(?!\s*[0-9]+\s*\]))",
        // A register array used whole (copied, passed on, pointed into).
        context + R"((gpr|fpr)\b(?!\s*\[))",
        // Any other member of the context.
        context + R"((?!gpr\b|fpr\b|cr\b|xer\b|ctr\b|lr\b))",
    };
    for (const std::string& opaque : opaqueUses)
        if (Pcre2Pattern(opaque).IsMatch(body)) flags = flags | GuestCallBoundaryFlags::RequiresCompleteContext;
    if (ContextEscapes(body, name)) flags = flags | GuestCallBoundaryFlags::RequiresCompleteContext;
    flags = flags | AnalyzeBoundaryFlags(body);
    // The masks gathered so far are dropped, since one unresolved use could touch a register that
    // they do not show.
    if (HasFlag(flags, GuestCallBoundaryFlags::RequiresCompleteContext)) return CompleteContextContract(flags);

    GuestAbiContract contract;
    contract.GprReadBeforeWriteMask = gprReads;
    contract.GprPossibleWriteMask = gprWrites;
    // Of the written registers just r3 and r4 can carry an integer result; a write to r5 is kept
    // as a possible write alone.
    contract.GprReturnMask = gprWrites & kGprReturnRegisters;
    contract.FprReadBeforeWriteMask = fprReads;
    contract.FprPossibleWriteMask = fprWrites;
    contract.FprReturnMask = fprWrites & kFprReturnRegister;
    contract.CrReadBeforeWriteMask = crReads;
    contract.CrPossibleWriteMask = crWrites;
    contract.ReadsXerBeforeWrite = scalarReads[0];
    contract.MayWriteXer = scalarWrites[0];
    contract.ReadsCtrBeforeWrite = scalarReads[1];
    contract.MayWriteCtr = scalarWrites[1];
    contract.ReadsLrBeforeWrite = scalarReads[2];
    contract.MayWriteLr = scalarWrites[2];
    contract.BoundaryFlags = flags;
    return contract;
}

RuntimeNativeGuestEffectAnalyzer::Access RuntimeNativeGuestEffectAnalyzer::ClassifyAccess(std::string_view body,
                                                                                        size_t matchStart,
                                                                                        size_t matchEnd) {
    // Blanks are skipped on both sides, so "++ ctx->gpr[3]" is recognised too. The text before the
    // access is judged first, because taking an address or binding a reference outweighs whatever
    // operator follows.
    size_t before = matchStart;
    while (before > 0 && IsSpace(body[before - 1])) --before;
    std::string_view head = body.substr(0, before);
    // The register's address or a reference bound to it reaches beyond the one register.
    if (TakesAddress(head) || static_cast<bool>(ReferenceBindingPattern().Search(head)))
        return Access{true, true, true};
    // Increment and decrement before the access also change the register.
    if (head.ends_with("++") || head.ends_with("--")) return Access{true, true};

    size_t after = matchEnd;
    while (after < body.size() && IsSpace(body[after])) ++after;
    std::string_view rest = body.substr(after);
    // A whole call argument may bind to a reference parameter (std::swap) and be written.
    if (IsCallArgumentStart(head) && (rest.starts_with(",") || rest.starts_with(")"))) return Access{true, true};
    static constexpr std::string_view kReadWriteOperators[] = {"++", "--", "+=", "-=", "*=", "/=", "%=",
                                                               "&=", "^=", "|=", "<<=", ">>="};
    for (std::string_view op : kReadWriteOperators)
        if (rest.starts_with(op)) return Access{true, true};
    // A plain assignment ignores the old value, while "==" is a comparison and falls through to
    // the read.
    if (rest.starts_with("=") && !rest.starts_with("==")) return Access{false, true};
    return Access{true, false};
}

GuestCallBoundaryFlags RuntimeNativeGuestEffectAnalyzer::AnalyzeBoundaryFlags(std::string_view body) {
    GuestCallBoundaryFlags flags = kNoBoundaryFlags;
    // The flags of all matching rules add up. A name that is merely mentioned counts like a call,
    // since the patterns look for words.
    for (const auto& [pattern, ruleFlags] : BoundaryRules())
        if (pattern->IsMatch(body)) flags = flags | ruleFlags;
    return flags;
}

GuestAbiContract RuntimeNativeGuestEffectAnalyzer::CompleteContextContract(GuestCallBoundaryFlags flags) {
    GuestAbiContract contract;
    contract.GprReadBeforeWriteMask = contract.GprPossibleWriteMask = kAllRegisters;
    contract.FprReadBeforeWriteMask = contract.FprPossibleWriteMask = kAllRegisters;
    contract.GprReturnMask = kGprReturnRegisters;
    contract.FprReturnMask = kFprReturnRegister;
    contract.CrReadBeforeWriteMask = contract.CrPossibleWriteMask = kAllCrFields;
    contract.ReadsXerBeforeWrite = contract.MayWriteXer = true;
    contract.ReadsCtrBeforeWrite = contract.MayWriteCtr = true;
    contract.ReadsLrBeforeWrite = contract.MayWriteLr = true;
    // Callers may pass no flags at all; the complete-context flag is added here so that it goes
    // with the full masks in every case.
    contract.BoundaryFlags = flags | GuestCallBoundaryFlags::RequiresCompleteContext;
    return contract;
}

GuestAbiContract RuntimeNativeGuestEffectAnalyzer::MergeAlternativeContracts(const GuestAbiContract& a,
                                                                             const GuestAbiContract& b) {
    // Either function may be the one that runs, so an effect of one is an effect of the merged
    // contract: write masks 0x8 and 0x10 give 0x18. A field added to the contract needs its own
    // line here, or its default value replaces both inputs.
    GuestAbiContract merged;
    merged.GprReadBeforeWriteMask = a.GprReadBeforeWriteMask | b.GprReadBeforeWriteMask;
    merged.GprPossibleWriteMask = a.GprPossibleWriteMask | b.GprPossibleWriteMask;
    merged.GprReturnMask = a.GprReturnMask | b.GprReturnMask;
    merged.FprReadBeforeWriteMask = a.FprReadBeforeWriteMask | b.FprReadBeforeWriteMask;
    merged.FprPossibleWriteMask = a.FprPossibleWriteMask | b.FprPossibleWriteMask;
    merged.FprReturnMask = a.FprReturnMask | b.FprReturnMask;
    merged.CrReadBeforeWriteMask = static_cast<uint8_t>(a.CrReadBeforeWriteMask | b.CrReadBeforeWriteMask);
    merged.CrPossibleWriteMask = static_cast<uint8_t>(a.CrPossibleWriteMask | b.CrPossibleWriteMask);
    merged.ReadsXerBeforeWrite = a.ReadsXerBeforeWrite || b.ReadsXerBeforeWrite;
    merged.MayWriteXer = a.MayWriteXer || b.MayWriteXer;
    merged.ReadsCtrBeforeWrite = a.ReadsCtrBeforeWrite || b.ReadsCtrBeforeWrite;
    merged.MayWriteCtr = a.MayWriteCtr || b.MayWriteCtr;
    merged.ReadsLrBeforeWrite = a.ReadsLrBeforeWrite || b.ReadsLrBeforeWrite;
    merged.MayWriteLr = a.MayWriteLr || b.MayWriteLr;
    merged.BoundaryFlags = a.BoundaryFlags | b.BoundaryFlags;
    return merged;
}

size_t RuntimeNativeGuestEffectAnalyzer::FindTopLevelComma(std::string_view text) {
    // The first piece of the argument split ends at the first top-level comma.
    std::vector<std::string_view> pieces = NativeSourceParsing::SplitArguments(text);
    // The first piece begins at index 0, so its length is the index of the comma: "int, (a, b)"
    // gives 3.
    return pieces.size() > 1 ? pieces.front().size() : std::string_view::npos;
}

size_t RuntimeNativeGuestEffectAnalyzer::FindMatching(std::string_view text, size_t openPosition, char open, char close) {
    int depth = 0;
    // openPosition must be at the opening character, which takes the depth to 1. In "(a(b)c)" the
    // inner pair brings the depth back to 1 at index 4, and the outer one reaches 0 at index 6.
    for (size_t i = openPosition; i < text.size(); ++i) {
        if (text[i] == open) {
            ++depth;
        } else if (text[i] == close) {
            if (--depth == 0) return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace recomp
