/*
 * Converts the native index between plain records and JSON and lays the JSON out as text. Writing
 * goes from the document through one ToJson overload per record type into an ordered tree, which
 * AppendValue then prints recursively. Reading walks the same tree with one reader per record
 * type, each passing a growing path such as $.effects[2].contract down to its children, so that a
 * failure deep inside names its exact place. The functions share no state. The member names appear
 * once in the writers and once in the readers, and the two sets must stay equal, since a reader
 * rejects a name it does not know.
 */
#include "native/NativeIndexDocument.h"

#include <limits>

#include <fmt/format.h>

#include "core/TranslatorError.h"

namespace recomp {
namespace {

using Json = nlohmann::ordered_json;

// ---- records to JSON ----

Json StringOrNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// A missing list becomes null and an empty list becomes [], so the two stay distinct when read
// back. The array starts from Json::array() for that reason: a default Json is null and would stay
// null when no name is pushed.
Json NamesOrNull(const OptionalNames& names) {
    if (!names) return Json(nullptr);
    Json array = Json::array();
    for (const std::optional<std::string>& name : *names) array.push_back(StringOrNull(name));
    return array;
}

// The ordered JSON type keeps insertion order, so the order of these assignments is the order of
// the members in the file. The readers match by name and accept any order. Masks are written as
// plain decimal numbers: a mask of 0x80000000 appears as 2147483648, which is why it is read back
// as an unsigned integer.
Json ToJson(const ContractDto& c) {
    Json json = Json::object();
    json["gprReadBeforeWriteMask"] = c.GprReadBeforeWriteMask;
    json["gprPossibleWriteMask"] = c.GprPossibleWriteMask;
    json["gprReturnMask"] = c.GprReturnMask;
    json["fprReadBeforeWriteMask"] = c.FprReadBeforeWriteMask;
    json["fprPossibleWriteMask"] = c.FprPossibleWriteMask;
    json["fprReturnMask"] = c.FprReturnMask;
    json["crReadBeforeWriteMask"] = c.CrReadBeforeWriteMask;
    json["crPossibleWriteMask"] = c.CrPossibleWriteMask;
    json["readsXerBeforeWrite"] = c.ReadsXerBeforeWrite;
    json["mayWriteXer"] = c.MayWriteXer;
    json["readsCtrBeforeWrite"] = c.ReadsCtrBeforeWrite;
    json["mayWriteCtr"] = c.MayWriteCtr;
    json["readsLrBeforeWrite"] = c.ReadsLrBeforeWrite;
    json["mayWriteLr"] = c.MayWriteLr;
    json["boundaryFlags"] = c.BoundaryFlags;
    return json;
}

Json ToJson(const RegistrationDto& r) {
    Json json = Json::object();
    json["address"] = StringOrNull(r.Address);
    json["symbol"] = StringOrNull(r.Symbol);
    json["sourceFile"] = StringOrNull(r.SourceFile);
    json["isTranslatedOverride"] = r.IsTranslatedOverride;
    json["excludesBaseTranslation"] = r.ExcludesBaseTranslation;
    return json;
}

Json ToJson(const AbiDto& a) {
    Json json = Json::object();
    json["address"] = StringOrNull(a.Address);
    json["argumentRegisters"] = NamesOrNull(a.ArgumentRegisters);
    json["scalarFloatArgumentRegisters"] = NamesOrNull(a.ScalarFloatArgumentRegisters);
    return json;
}

Json ToJson(const EffectDto& e) {
    Json json = Json::object();
    json["address"] = StringOrNull(e.Address);
    json["isPrecise"] = e.IsPrecise;
    // The contract is written independently of isPrecise; an effect without one still gets the
    // member, as null.
    json["contract"] = e.Contract ? ToJson(*e.Contract) : Json(nullptr);
    return json;
}

// Dto is deduced from the list, and the ToJson overload for it is chosen by that type, so a new
// record type needs its own overload. Null entries are kept as null, which preserves the positions
// of the others.
template <typename Dto>
Json ListOrNull(const std::optional<std::vector<std::optional<Dto>>>& list) {
    if (!list) return Json(nullptr);
    Json array = Json::array();
    for (const std::optional<Dto>& entry : *list) array.push_back(entry ? ToJson(*entry) : Json(nullptr));
    return array;
}

// ---- JSON to records ----

[[noreturn]] void Invalid(const std::string& path, std::string_view problem) {
    // Every format error of the readers ends here. Being marked noreturn lets ReadInteger finish
    // on a call to it without a return statement.
    Fail(ErrorKind::InvalidData, fmt::format("The native index member {} {}.", path, problem));
}

// Hands back the reference it was given, so the callers' loops iterate over the caller's value and
// not over a copy. The check matters for null, which would otherwise iterate over no members and
// read as a record of defaults.
const Json& RequireObject(const Json& value, const std::string& path) {
    if (!value.is_object()) Invalid(path, "is not an object");
    return value;
}

std::optional<std::string> ReadString(const Json& value, const std::string& path) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) Invalid(path, "is not a string");
    return value.get<std::string>();
}

// Null is rejected here, unlike in ReadString: a boolean may be left out of the file, but it may
// not be null.
bool ReadBool(const Json& value, const std::string& path) {
    if (!value.is_boolean()) Invalid(path, "is not a boolean");
    return value.get<bool>();
}

// Accepts a number only if it fits Integer exactly; nothing is wrapped or clamped. For uint8_t,
// 255 is returned, while 256 falls through to the last line and fails with "is outside 0 .. 255".
// A number with a fraction or exponent is held as floating point and is refused as no integer,
// even 1.0.
template <typename Integer>
Integer ReadInteger(const Json& value, const std::string& path) {
    constexpr auto kMin = static_cast<int64_t>(std::numeric_limits<Integer>::min());
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<Integer>::max());
    // The unsigned test has to come first, because is_number_integer is also true for unsigned
    // values, and one above the int64_t range would then be read through a signed type.
    if (value.is_number_unsigned()) {
        uint64_t number = value.get<uint64_t>();
        if (number <= kMax) return static_cast<Integer>(number);
    } else if (value.is_number_integer()) {
        int64_t number = value.get<int64_t>();
        // The number < 0 test guards the cast: a negative value converted to uint64_t would become
        // huge and fail the upper bound, so -1 would be refused for int32_t.
        if (number >= kMin && (number < 0 || static_cast<uint64_t>(number) <= kMax)) return static_cast<Integer>(number);
    } else {
        Invalid(path, "is not an integer");
    }
    Invalid(path, fmt::format("is outside {} .. {}", kMin, kMax));
}

// Null entries are handled here and never reach read, so an entry reader may assume a value. Each
// entry's path carries its index, as in $.registrations[3].
template <typename Dto, typename ReadEntry>
std::optional<std::vector<std::optional<Dto>>> ReadList(const Json& value, const std::string& path, ReadEntry read) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_array()) Invalid(path, "is not an array");
    std::vector<std::optional<Dto>> list;
    list.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        std::string entryPath = fmt::format("{}[{}]", path, i);
        if (value[i].is_null()) {
            list.emplace_back(std::nullopt);
        } else {
            list.emplace_back(read(value[i], entryPath));
        }
    }
    return list;
}

OptionalNames ReadNames(const Json& value, const std::string& path) {
    return ReadList<std::string>(value, path, [](const Json& entry, const std::string& entryPath) {
        // The dereference is valid because ReadList has already taken out null entries, the one
        // case in which ReadString returns nothing.
        return *ReadString(entry, entryPath);
    });
}

// Members not present keep the defaults of the record, so an empty object is accepted. An unknown
// member is an error and is not skipped, so a misspelt name cannot silently leave a field at its
// default.
ContractDto ReadContract(const Json& value, const std::string& path) {
    ContractDto c;
    for (const auto& [key, member] : RequireObject(value, path).items()) {
        std::string at = path + "." + key;
        if (key == "gprReadBeforeWriteMask") c.GprReadBeforeWriteMask = ReadInteger<uint32_t>(member, at);
        else if (key == "gprPossibleWriteMask") c.GprPossibleWriteMask = ReadInteger<uint32_t>(member, at);
        else if (key == "gprReturnMask") c.GprReturnMask = ReadInteger<uint32_t>(member, at);
        else if (key == "fprReadBeforeWriteMask") c.FprReadBeforeWriteMask = ReadInteger<uint32_t>(member, at);
        else if (key == "fprPossibleWriteMask") c.FprPossibleWriteMask = ReadInteger<uint32_t>(member, at);
        else if (key == "fprReturnMask") c.FprReturnMask = ReadInteger<uint32_t>(member, at);
        else if (key == "crReadBeforeWriteMask") c.CrReadBeforeWriteMask = ReadInteger<uint8_t>(member, at);
        else if (key == "crPossibleWriteMask") c.CrPossibleWriteMask = ReadInteger<uint8_t>(member, at);
        else if (key == "readsXerBeforeWrite") c.ReadsXerBeforeWrite = ReadBool(member, at);
        else if (key == "mayWriteXer") c.MayWriteXer = ReadBool(member, at);
        else if (key == "readsCtrBeforeWrite") c.ReadsCtrBeforeWrite = ReadBool(member, at);
        else if (key == "mayWriteCtr") c.MayWriteCtr = ReadBool(member, at);
        else if (key == "readsLrBeforeWrite") c.ReadsLrBeforeWrite = ReadBool(member, at);
        else if (key == "mayWriteLr") c.MayWriteLr = ReadBool(member, at);
        else if (key == "boundaryFlags") c.BoundaryFlags = ReadInteger<int32_t>(member, at);
        else Invalid(at, "is not part of the native index format");
    }
    return c;
}

RegistrationDto ReadRegistration(const Json& value, const std::string& path) {
    RegistrationDto r;
    for (const auto& [key, member] : RequireObject(value, path).items()) {
        std::string at = path + "." + key;
        if (key == "address") r.Address = ReadString(member, at);
        else if (key == "symbol") r.Symbol = ReadString(member, at);
        else if (key == "sourceFile") r.SourceFile = ReadString(member, at);
        else if (key == "isTranslatedOverride") r.IsTranslatedOverride = ReadBool(member, at);
        else if (key == "excludesBaseTranslation") r.ExcludesBaseTranslation = ReadBool(member, at);
        else Invalid(at, "is not part of the native index format");
    }
    return r;
}

AbiDto ReadAbi(const Json& value, const std::string& path) {
    AbiDto a;
    for (const auto& [key, member] : RequireObject(value, path).items()) {
        std::string at = path + "." + key;
        if (key == "address") a.Address = ReadString(member, at);
        else if (key == "argumentRegisters") a.ArgumentRegisters = ReadNames(member, at);
        else if (key == "scalarFloatArgumentRegisters") a.ScalarFloatArgumentRegisters = ReadNames(member, at);
        else Invalid(at, "is not part of the native index format");
    }
    return a;
}

EffectDto ReadEffect(const Json& value, const std::string& path) {
    EffectDto e;
    for (const auto& [key, member] : RequireObject(value, path).items()) {
        std::string at = path + "." + key;
        if (key == "address") e.Address = ReadString(member, at);
        else if (key == "isPrecise") e.IsPrecise = ReadBool(member, at);
        else if (key == "contract") {
            // Null leaves the contract empty; passed on, it would fail in ReadContract, which
            // requires an object.
            if (!member.is_null()) e.Contract = ReadContract(member, at);
        } else Invalid(at, "is not part of the native index format");
    }
    return e;
}

// ---- text layout ----

void AppendUnicodeEscape(std::string& out, uint32_t unit) { fmt::format_to(std::back_inserter(out), "\\u{:04X}", unit); }

// Decodes one UTF-8 character at `i` (advancing it); a malformed byte reads as U+FFFD.
uint32_t NextCodePoint(std::string_view text, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    // The high bits of the lead byte give the length. Zero marks a byte that cannot start a
    // character, such as the continuation byte 0x80.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
        ++i;
        return 0xFFFD;
    }
    // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or
    // four bytes. For C3 A9 the lead gives 3, and (3 << 6) | 0x29 is 0xE9.
    uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the byte that broke the sequence is decoded
            // afresh: E2 41 42 yields U+FFFD, then A and B.
            ++i;
            return 0xFFFD;
        }
        point = (point << 6) | (byte(i + k) & 0x3F);
    }
    // Smallest code point that needs each length, indexed by length. It refuses overlong forms: C0
    // 80 decodes to 0, below 0x80, and becomes two U+FFFD, one per byte. Surrogates and values
    // above 0x10FFFF are refused as well.
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return point;
}

void AppendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    // The loop has no increment because NextCodePoint advances i by at least one byte; the
    // continue statements below rely on that.
    for (size_t i = 0; i < text.size();) {
        uint32_t point = NextCodePoint(text, i);
        switch (point) {
            case '\\': out += "\\\\"; continue;
            case '\b': out += "\\b"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\f': out += "\\f"; continue;
            case '\r': out += "\\r"; continue;
            default: break;
        }
        bool plain = point >= 0x20 && point < 0x7F && point != '"' && point != '&' && point != '\'' && point != '+' &&
                     point != '<' && point != '>' && point != '`';
        if (plain) {
            out.push_back(static_cast<char>(point));
        } else if (point >= 0x10000) {
            uint32_t offset = point - 0x10000;
            AppendUnicodeEscape(out, 0xD800 + (offset >> 10));
            AppendUnicodeEscape(out, 0xDC00 + (offset & 0x3FF));
        } else {
            AppendUnicodeEscape(out, point);
        }
    }
    out.push_back('"');
}

// The opening bracket goes where the text already stands, after a key or an indent; depth is the
// level of the line holding it. Children are indented one level deeper and the closing bracket
// returns to depth.
void AppendValue(std::string& out, const Json& value, int depth) {
    auto newline = [&](int level) {
        out.push_back('\n');
        out.append(static_cast<size_t>(level) * 2, ' ');
    };
    switch (value.type()) {
        case Json::value_t::object: {
            if (value.empty()) {
                out += "{}";
                return;
            }
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                // The comma is written before each member but the first, so none trails the last
                // one.
                if (!first) out.push_back(',');
                first = false;
                newline(depth + 1);
                AppendQuoted(out, key);
                out += ": ";
                AppendValue(out, member, depth + 1);
            }
            newline(depth);
            out.push_back('}');
            return;
        }
        case Json::value_t::array: {
            if (value.empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
            bool first = true;
            for (const Json& element : value) {
                if (!first) out.push_back(',');
                first = false;
                newline(depth + 1);
                AppendValue(out, element, depth + 1);
            }
            newline(depth);
            out.push_back(']');
            return;
        }
        case Json::value_t::string:
            AppendQuoted(out, value.get_ref<const std::string&>());
            return;
        default:
            // Null, booleans and numbers have no layout of their own, so the library's compact
            // text is used.
            out += value.dump();
            return;
    }
}

}  // namespace

Json IndexJsonContext::ToJson(const IndexDocument& d) {
    Json json = Json::object();
    json["format"] = StringOrNull(d.Format);
    json["formatVersion"] = d.FormatVersion;
    json["extractorVersion"] = d.ExtractorVersion;
    json["sourceDigest"] = StringOrNull(d.SourceDigest);
    json["registrations"] = ListOrNull(d.Registrations);
    json["voidStubAbis"] = ListOrNull(d.VoidStubAbis);
    json["effects"] = ListOrNull(d.Effects);
    return json;
}

// The root path is "$", which starts every path in an error. No member is required: an empty
// object gives a default document, and writing that back spells out each member, with null for the
// absent strings and lists.
IndexDocument IndexJsonContext::FromJson(const Json& root) {
    IndexDocument d;
    for (const auto& [key, member] : RequireObject(root, "$").items()) {
        std::string at = "$." + key;
        if (key == "format") d.Format = ReadString(member, at);
        else if (key == "formatVersion") d.FormatVersion = ReadInteger<int32_t>(member, at);
        else if (key == "extractorVersion") d.ExtractorVersion = ReadInteger<int32_t>(member, at);
        else if (key == "sourceDigest") d.SourceDigest = ReadString(member, at);
        else if (key == "registrations") d.Registrations = ReadList<RegistrationDto>(member, at, ReadRegistration);
        else if (key == "voidStubAbis") d.VoidStubAbis = ReadList<AbiDto>(member, at, ReadAbi);
        else if (key == "effects") d.Effects = ReadList<EffectDto>(member, at, ReadEffect);
        else Invalid(at, "is not part of the native index format");
    }
    return d;
}

// Takes any JSON value, not just an index: an empty object gives {} and a line end.
std::string IndexJsonContext::WriteIndented(const Json& value) {
    std::string out;
    AppendValue(out, value, 0);
    out.push_back('\n');
    return out;
}

}  // namespace recomp
