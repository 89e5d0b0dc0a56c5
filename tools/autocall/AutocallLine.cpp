/*
 * Parses one line of an autocall script into a kind, a name and a list of owned VARIANT arguments.
 * The constructor splits the line with splitTokens (blanks, double quotes and backslash escapes),
 * then classifies the line by its first token. For a call, each later token goes through
 * parseArgument, which strips an optional ref: prefix and hands TYPE:VALUE to parseValue and its
 * number and hex helpers. A by-reference argument moves its value into m_referenced and carries a
 * VT_BYREF pointer to it, so clear releases the arguments before those values.
 */
#include "AutocallLine.h"

#include "DateCurrency.h"
#include "Variant.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

bool parseSigned(const std::string& text, long long min, long long max, long long& value)
{
    // Base 0 accepts prefixes: 0x10 gives 16 and 010 gives 8. end must reach the terminator, so
    // 12abc fails.
    if (text.empty())
        return false;
    char* end = nullptr;
    // errno is reset because strtoll only sets it, to ERANGE, on overflow.
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 0);
    return *end == '\0' && errno == 0 && value >= min && value <= max;
}

bool parseUnsigned(const std::string& text, unsigned long long max, unsigned long long& value)
{
    // strtoull would accept a minus sign and wrap it, turning -1 into the largest value, so a
    // leading minus is refused first.
    if (text.empty() || text[0] == '-')
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 0);
    return *end == '\0' && errno == 0 && value <= max;
}

bool parseHexBytes(const std::string& text, std::vector<std::uint8_t>& bytes)
{
    std::string digits;
    for (char c : text) {
        // Blanks between digits are allowed: "0a ff" yields 0x0a and 0xff. An empty text yields no
        // bytes and succeeds.
        if (c == ' ')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        digits.push_back(c);
    }
    if (digits.size() % 2 != 0)
        return false;
    bytes.clear();
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return true;
}

// A plain VARIANT (owning) from TYPE:VALUE.
bool parseValue(const std::string& type, const std::string& text, ComVariant& value)
{
    long long s = 0;
    unsigned long long u = 0;
    // A known type whose text fails its parser falls through every later branch to the final else,
    // so i4:x fails just like an unknown type.
    if (type == "i4" && parseSigned(text, INT32_MIN, INT32_MAX, s)) {
        value = ComVariant::fromInt32(static_cast<std::int32_t>(s));
    } else if (type == "ui4" && parseUnsigned(text, UINT32_MAX, u)) {
        value = ComVariant::fromUInt32(static_cast<std::uint32_t>(u));
    } else if (type == "i8" && parseSigned(text, INT64_MIN, INT64_MAX, s)) {
        value = ComVariant::fromInt64(s);
    } else if (type == "ui8" && parseUnsigned(text, UINT64_MAX, u)) {
        value = ComVariant::fromUInt64(u);
    } else if (type == "r8") {
        char* end = nullptr;
        const double d = std::strtod(text.c_str(), &end);
        // strtod also accepts inf, nan and hex floats; only empty text and trailing characters are
        // refused.
        if (text.empty() || *end != '\0')
            return false;
        value = ComVariant::fromDouble(d);
    } else if (type == "cy") {
        CY cy{};
        if (!DateCurrency::currencyFromText(text, cy))
            return false;
        value = ComVariant::fromCurrency(cy);
    } else if (type == "bool") {
        // -1 counts as true, the value of VARIANT_TRUE.
        if (text == "true" || text == "1" || text == "-1")
            value = ComVariant::fromBool(true);
        else if (text == "false" || text == "0")
            value = ComVariant::fromBool(false);
        else
            return false;
    } else if (type == "bstr") {
        value = ComVariant::fromString(text);
    } else if (type == "date") {
        DATE date = 0;
        if (!DateCurrency::dateFromIso(text, date))
            return false;
        value = ComVariant::fromDate(date);
    } else if (type == "bytes") {
        std::vector<std::uint8_t> bytes;
        if (!parseHexBytes(text, bytes))
            return false;
        value = ComVariant::fromBytes(bytes);
    } else if (type == "empty") {
        value = ComVariant();
    } else {
        return false;
    }
    return true;
}

} // namespace

AutocallLine::AutocallLine(const std::string& line)
{
    std::vector<std::string> tokens;
    // A line that cannot be split leaves the kind unset and the name empty.
    if (!splitTokens(line, tokens))
        return;
    // An empty token from "" reads its terminating null here, so it is not taken as a comment.
    if (tokens.empty() || tokens[0][0] == '#') {
        m_kind = Kind::Skip;
        return;
    }
    if (tokens[0] == "get" && tokens.size() == 2) {
        m_kind = Kind::Get;
        m_name = tokens[1];
        return;
    }
    if (tokens[0] != "call" || tokens.size() < 2)
        return;
    // Arguments are parsed before the name is set, so a failed argument leaves the name empty as
    // well.
    for (size_t i = 2; i < tokens.size(); ++i) {
        ComVariant argument;
        if (!parseArgument(tokens[i], argument)) {
            clear();
            return;
        }
        m_arguments.push_back(std::move(argument));
    }
    m_kind = Kind::Call;
    m_name = tokens[1];
}

AutocallLine::~AutocallLine()
{
    clear();
}

void AutocallLine::clear()
{
    // The references go before the values they point at.
    m_arguments.clear();
    for (VARIANT& value : m_referenced)
        VariantClear(&value);
    m_referenced.clear();
}

bool AutocallLine::splitTokens(const std::string& line, std::vector<std::string>& tokens)
{
    tokens.clear();
    std::string current;
    bool inToken = false;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Inside quotes a backslash escapes only a quote or a backslash. Before any other
            // character it is kept, so \n stays two characters.
            if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\'))
                current.push_back(line[++i]);
            else if (c == '"')
                quoted = false;
            else
                current.push_back(c);
            continue;
        }
        // A quote does not split a token: ab"c d"e becomes the single token abc de.
        if (c == ' ' || c == '\t' || c == '\r') {
            if (inToken) {
                tokens.push_back(current);
                current.clear();
                inToken = false;
            }
            continue;
        }
        inToken = true;
        // A quote marks a token even if it closes at once, so "" yields an empty token.
        if (c == '"')
            quoted = true;
        else
            current.push_back(c);
    }
    if (quoted)
        return false;
    if (inToken)
        tokens.push_back(current);
    return true;
}

bool AutocallLine::parseArgument(const std::string& token, ComVariant& argument)
{
    std::string rest = token;
    bool byReference = false;
    // Only one ref: prefix is stripped, so ref:ref:i4:1 reads ref as its type and fails.
    if (rest.rfind("ref:", 0) == 0) {
        byReference = true;
        rest = rest.substr(4);
    }
    const size_t colon = rest.find(':');
    const std::string type = colon == std::string::npos ? rest : rest.substr(0, colon);
    const std::string text = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
    // Only empty may omit the colon; any text after empty: is ignored.
    if (colon == std::string::npos && type != "empty")
        return false;
    ComVariant plain;
    if (!parseValue(type, text, plain))
        return false;
    if (!byReference) {
        argument = std::move(plain);
        return true;
    }
    // The referenced value moves into storage of the line's own.
    VARIANT& owned = m_referenced.emplace_back();
    // The VARIANT is copied bit for bit and plain is reset, so the string or array it held belongs
    // to m_referenced alone and is not freed along with plain.
    owned = *plain.get();
    VariantInit(plain.get());
    VARIANT reference;
    VariantInit(&reference);
    if (owned.vt == VT_EMPTY) {
        reference.vt = VT_BYREF | VT_VARIANT;
        reference.pvarVal = &owned;
    } else {
        // For ref:bstr:x this gives VT_BYREF|VT_BSTR (16392), pointing at the BSTR held in owned.
        // An array reference points at its SAFEARRAY pointer instead.
        reference.vt = static_cast<VARTYPE>(VT_BYREF | owned.vt);
        // Every member of the union starts at the same address.
        reference.byref =
            (owned.vt & VT_ARRAY) != 0 ? static_cast<void*>(&owned.parray) : static_cast<void*>(&owned.llVal);
    }
    // The reference owns nothing it points at; the values stay in m_referenced until clear.
    argument = ComVariant::adopt(reference);
    return true;
}
