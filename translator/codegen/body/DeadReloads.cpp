#include "codegen/body/DeadReloads.h"

#include <algorithm>
#include <bitset>
#include <charconv>
#include <optional>
#include <string>
#include <unordered_map>

namespace recomp {

namespace {

// r0..r31, f0..f31, cr, ctr, xer: the locals a residency declares.
constexpr size_t kFprBase = 32;
constexpr size_t kCr = 64;
constexpr size_t kCtr = 65;
constexpr size_t kXer = 66;
using Registers = std::bitset<67>;

constexpr std::string_view kBlockPad = "    ";

bool IdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IdentifierChar(char c) { return IdentifierStart(c) || (c >= '0' && c <= '9'); }

// The register a local's name stands for, spelled as the residency spells it.
std::optional<size_t> RegisterIndex(std::string_view name) {
    // Every word of the body comes here: most are told apart by their length and first letter.
    if (name.size() < 2 || name.size() > 3) return std::nullopt;
    if (name[0] == 'c' || name[0] == 'x') {
        if (name == "cr") return kCr;
        if (name == "ctr") return kCtr;
        if (name == "xer") return kXer;
        return std::nullopt;
    }
    if (name[0] != 'r' && name[0] != 'f') return std::nullopt;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!digit(name[1]) || (name.size() == 3 && (name[1] == '0' || !digit(name[2])))) return std::nullopt;
    const size_t n = name.size() == 2 ? static_cast<size_t>(name[1] - '0')
                                      : static_cast<size_t>((name[1] - '0') * 10 + (name[2] - '0'));
    if (n > 31) return std::nullopt;
    return name[0] == 'r' ? n : kFprBase + n;
}

// Whether `rhs` is the context slot a register's reload reads.
bool IsReloadSource(std::string_view rhs, size_t index) {
    if (index == kCr) return rhs == "ctx->cr";
    if (index == kCtr) return rhs == "ctx->ctr";
    if (index == kXer) return rhs == "ctx->xer";
    const std::string_view slot = index < kFprBase ? "ctx->gpr[" : "ctx->fpr[";
    if (!rhs.starts_with(slot) || !rhs.ends_with(']')) return false;
    const std::string_view number = rhs.substr(slot.size(), rhs.size() - slot.size() - 1);
    size_t n = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), n);
    return error == std::errc() && end == number.data() + number.size() && (number.size() == 1 || number[0] != '0') &&
           n == (index < kFprBase ? index : index - kFprBase);
}

enum class LineKind { Other, Goto, Return, Define };

struct Line {
    size_t Begin = 0;
    size_t End = 0;
    LineKind Kind = LineKind::Other;
    size_t Defined = 0;    // Define: the register the line assigns whole
    bool Reload = false;   // Define: from the register's own context slot
    Registers Uses;
    std::vector<std::string_view> Gotos;  // Goto: its one target; Other: conditional targets
    std::vector<size_t> Targets;          // the gotos' segments, once every label is known
    bool UnknownJump = false;             // a computed goto: every register may be read
};

struct Scan {
    Registers Uses;
    std::vector<std::string_view> Gotos;
    bool UnknownJump = false;
    int32_t DepthChange = 0;
};

// The registers a piece of a line names (not as members: "ctx->cr" is no read of cr),
// its goto targets and its braces, outside literals and comments.
Scan ScanText(std::string_view text) {
    Scan scan;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            size_t j = i + 1;
            while (j < text.size() && text[j] != c) j += text[j] == '\\' ? 2 : 1;
            i = j + 1;
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') break;
        if (c == '{') ++scan.DepthChange;
        if (c == '}') --scan.DepthChange;
        if (!IdentifierStart(c) || (i > 0 && IdentifierChar(text[i - 1]))) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && IdentifierChar(text[end])) ++end;
        const std::string_view word = text.substr(i, end - i);
        const bool member = (i >= 1 && text[i - 1] == '.') || (i >= 2 && text[i - 2] == '-' && text[i - 1] == '>');
        if (word == "goto") {
            size_t j = end;
            while (j < text.size() && text[j] == ' ') ++j;
            if (j < text.size() && IdentifierStart(text[j])) {
                size_t k = j;
                while (k < text.size() && IdentifierChar(text[k])) ++k;
                scan.Gotos.push_back(text.substr(j, k - j));
                end = k;
            } else {
                scan.UnknownJump = true;
            }
        } else if (!member) {
            if (std::optional<size_t> index = RegisterIndex(word)) scan.Uses.set(*index);
        }
        i = end;
    }
    return scan;
}

// "    X = rhs;" with X a register local and one statement on the line.
bool ParseDefinition(std::string_view statement, Line& line) {
    size_t nameEnd = 0;
    while (nameEnd < statement.size() && IdentifierChar(statement[nameEnd])) ++nameEnd;
    const std::optional<size_t> index = RegisterIndex(statement.substr(0, nameEnd));
    if (!index || statement.substr(nameEnd, 3) != " = " || statement.back() != ';') return false;
    const std::string_view rhs = statement.substr(nameEnd + 3, statement.size() - nameEnd - 4);
    if (rhs.empty() || rhs.find_first_of(";{}") != std::string_view::npos) return false;
    const Scan scan = ScanText(rhs);
    if (!scan.Gotos.empty() || scan.UnknownJump) return false;
    line.Kind = LineKind::Define;
    line.Defined = *index;
    line.Uses = scan.Uses;
    line.Reload = IsReloadSource(rhs, *index);
    return true;
}

// "goto target;" alone.
bool IsPlainGoto(std::string_view statement, std::string_view target) {
    return statement.size() == 6 + target.size() && statement.starts_with("goto ") &&
           statement.substr(5, target.size()) == target && statement.back() == ';';
}

bool IsLabelLine(std::string_view text) {
    if (text.size() < 2 || text.back() != ':' || !IdentifierStart(text[0])) return false;
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (!IdentifierChar(text[i])) return false;
    return true;
}

struct Segment {
    size_t First = 0;  // its lines: [First, Last)
    size_t Last = 0;
    bool FallsThrough = true;
};

class BodyLiveness {
public:
    BodyLiveness(std::string_view text, size_t from) { Parse(text, from); }

    std::vector<std::pair<size_t, size_t>> DeadReloads() {
        Solve();
        std::vector<std::pair<size_t, size_t>> dead;
        for (size_t s = 0; s < segments_.size(); ++s)
            Walk(s, [&](const Line& line, const Registers& liveAfter) {
                if (line.Kind == LineKind::Define && line.Reload && !liveAfter.test(line.Defined))
                    dead.emplace_back(line.Begin, line.End);
            });
        std::sort(dead.begin(), dead.end());
        return dead;
    }

private:
    void Parse(std::string_view text, size_t from) {
        int32_t depth = 0;
        bool statementEnded = true;  // the previous line ends a statement or opens a scope
        for (size_t begin = from; begin < text.size();) {
            size_t end = text.find('\n', begin);
            end = end == std::string_view::npos ? text.size() : end + 1;
            std::string_view content = text.substr(begin, end - begin);
            if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
            const bool label = depth == 0 && IsLabelLine(content);
            if (label) {
                if (!segments_.empty()) segments_.back().Last = lines_.size();
                labels_.emplace(content.substr(0, content.size() - 1), segments_.size());
                segments_.push_back({lines_.size(), lines_.size(), true});
            }
            if (!label && !segments_.empty() && !content.empty()) {
                Line line;
                line.Begin = begin;
                line.End = end;
                const bool topLevel = depth == 1 && statementEnded && content.starts_with(kBlockPad) &&
                                      content.size() > kBlockPad.size() && content[kBlockPad.size()] != ' ';
                const std::string_view statement = topLevel ? content.substr(kBlockPad.size()) : content;
                Scan scan = ScanText(content);
                const int32_t depthChange = scan.DepthChange;
                if (topLevel && statement == "return;") {
                    line.Kind = LineKind::Return;
                } else if (topLevel && scan.Gotos.size() == 1 && IsPlainGoto(statement, scan.Gotos.front())) {
                    line.Kind = LineKind::Goto;
                    line.Gotos = std::move(scan.Gotos);
                } else if (!topLevel || !ParseDefinition(statement, line)) {
                    line.Kind = LineKind::Other;
                    line.Uses = scan.Uses;
                    line.Gotos = std::move(scan.Gotos);
                    line.UnknownJump = scan.UnknownJump;
                }
                // Whether the block runs on into the next label: its last statement at its own level.
                if (depth == 1 && content.size() > kBlockPad.size() && content.starts_with(kBlockPad) &&
                    content[kBlockPad.size()] != ' ')
                    segments_.back().FallsThrough = line.Kind != LineKind::Goto && line.Kind != LineKind::Return;
                lines_.push_back(std::move(line));
                depth += depthChange;
            } else if (!label) {
                depth += ScanText(content).DepthChange;
            }
            size_t last = content.find_last_not_of(' ');
            if (last != std::string_view::npos) statementEnded = std::string_view(";{}:").find(content[last]) != std::string_view::npos;
            begin = end;
        }
        if (!segments_.empty()) segments_.back().Last = lines_.size();
        liveIn_.assign(segments_.size(), Registers());
        // Each sweep of the solver follows every goto: its label is looked up once.
        for (Line& line : lines_)
            for (std::string_view target : line.Gotos) {
                auto found = labels_.find(target);
                line.Targets.push_back(found == labels_.end() ? kUnknownTarget : found->second);
            }
    }

    // A jump out of the body's labels may read every register.
    static constexpr size_t kUnknownTarget = static_cast<size_t>(-1);

    Registers LiveAt(size_t target) const { return target == kUnknownTarget ? Registers().set() : liveIn_[target]; }

    // Walks a segment's lines backwards, giving each line with the registers live after
    // it; the registers live at the segment's start.
    template <typename Visit>
    Registers Walk(size_t s, Visit&& visit) const {
        const Segment& segment = segments_[s];
        Registers live;
        if (segment.FallsThrough && s + 1 < segments_.size()) live = liveIn_[s + 1];
        for (size_t i = segment.Last; i-- > segment.First;) {
            const Line& line = lines_[i];
            visit(line, live);
            switch (line.Kind) {
                case LineKind::Return: live.reset(); break;
                case LineKind::Goto: live = LiveAt(line.Targets.front()); break;
                case LineKind::Define:
                    live.reset(line.Defined);
                    live |= line.Uses;
                    break;
                case LineKind::Other:
                    for (size_t target : line.Targets) live |= LiveAt(target);
                    if (line.UnknownJump) live.set();
                    live |= line.Uses;
                    break;
            }
        }
        return live;
    }

    // Live sets only grow, within finitely many registers, so the sweeps end.
    void Solve() {
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t s = segments_.size(); s-- > 0;) {
                const Registers live = Walk(s, [](const Line&, const Registers&) {});
                if (live != liveIn_[s]) {
                    liveIn_[s] = live;
                    changed = true;
                }
            }
        }
    }

    std::vector<Line> lines_;
    std::vector<Segment> segments_;
    std::unordered_map<std::string_view, size_t> labels_;
    std::vector<Registers> liveIn_;
};

}  // namespace

std::vector<std::pair<size_t, size_t>> DeadReloads::FindDeadReloadLines(std::string_view text, size_t from) {
    // A body that reads no register back from the context has no reload to find.
    if (text.find(" = ctx->", from) == std::string_view::npos) return {};
    return BodyLiveness(text, from).DeadReloads();
}

}  // namespace recomp
