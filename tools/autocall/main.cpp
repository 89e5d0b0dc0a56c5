// autocall: a small scripting host for automation objects.
//   autocall PROGID [LINE...]
// Creates the object by ProgID, then runs each LINE argument, or, without
// any, each line of standard input, on that same object:
//   get NAME                  read a property
//   call METHOD [ARG...]      call a method
// An argument is TYPE:VALUE with TYPE one of i4, ui4, i8, ui8, r8, cy, bool
// (true/false/1/0), bstr, date (ISO 8601, "2024-01-31T10:20:30"), bytes (hex,
// blanks allowed inside quotes), empty; a ref: prefix passes it by reference.
// Arguments are separated by blanks; a value in double quotes may hold blanks,
// with \" and \\ as escapes. Blank lines and lines starting with # are skipped.
// For each line one line is printed: the HRESULT as 0x and eight hexadecimal
// digits, a blank, its symbolic name and, when there is a result, " = " and
// the result (numbers in decimal, booleans true/false, dates ISO 8601, byte
// arrays as hex "0A FF 01", texts as they are with line breaks written \n and
// \r). A malformed line prints E_INVALIDARG. A failed creation prints its
// HRESULT the same way and exits with 1; otherwise the exit code is 0.
#include "Bstr.h"
#include "DateCurrency.h"
#include "DispatchClient.h"
#include "HResultNames.h"
#include "Variant.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cerrno>
#include <deque>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Storage that by-reference arguments point at for the duration of a call.
struct ReferenceStorage
{
    VARIANT value;
};

bool splitTokens(const std::string& line, std::vector<std::string>& tokens)
{
    tokens.clear();
    std::string current;
    bool inToken = false;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                current.push_back(line[++i]);
            } else if (c == '"') {
                quoted = false;
            } else {
                current.push_back(c);
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            if (inToken) {
                tokens.push_back(current);
                current.clear();
                inToken = false;
            }
            continue;
        }
        inToken = true;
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

bool parseSigned(const std::string& text, long long min, long long max, long long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 0);
    return *end == '\0' && errno == 0 && value >= min && value <= max;
}

bool parseUnsigned(const std::string& text, unsigned long long max, unsigned long long& value)
{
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
        if (text.empty() || *end != '\0')
            return false;
        value = ComVariant::fromDouble(d);
    } else if (type == "cy") {
        CY cy{};
        if (!DateCurrency::currencyFromText(text, cy))
            return false;
        value = ComVariant::fromCurrency(cy);
    } else if (type == "bool") {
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

// Makes a VT_BYREF argument pointing into storage that owns the value.
bool makeReference(ComVariant& plain, std::deque<ReferenceStorage>& storage, ComVariant& reference)
{
    storage.emplace_back();
    VARIANT& owned = storage.back().value;
    owned = *plain.get();
    VariantInit(plain.get());
    VARIANT ref;
    VariantInit(&ref);
    const VARTYPE vt = owned.vt;
    if (vt == VT_EMPTY) {
        ref.vt = VT_BYREF | VT_VARIANT;
        ref.pvarVal = &owned;
    } else {
        ref.vt = static_cast<VARTYPE>(VT_BYREF | vt);
        // Every member of the union starts at the same address.
        ref.byref = (vt & VT_ARRAY) != 0 ? static_cast<void*>(&owned.parray) : static_cast<void*>(&owned.llVal);
    }
    reference = ComVariant::adopt(ref);
    return true;
}

bool parseArgument(const std::string& token, std::deque<ReferenceStorage>& storage, ComVariant& argument)
{
    std::string rest = token;
    bool byReference = false;
    if (rest.rfind("ref:", 0) == 0) {
        byReference = true;
        rest = rest.substr(4);
    }
    const size_t colon = rest.find(':');
    const std::string type = colon == std::string::npos ? rest : rest.substr(0, colon);
    const std::string text = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
    if (colon == std::string::npos && type != "empty")
        return false;
    ComVariant plain;
    if (!parseValue(type, text, plain))
        return false;
    if (!byReference) {
        argument = std::move(plain);
        return true;
    }
    return makeReference(plain, storage, argument);
}

std::string oneLine(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out.push_back(c);
    }
    return out;
}

void printResult(HRESULT hr, const ComVariant* result)
{
    std::cout << HResultNames::hex(hr) << " " << HResultNames::name(hr);
    if (result != nullptr && !result->isEmpty())
        std::cout << " = " << oneLine(result->text());
    std::cout << std::endl;
}

void runLine(DispatchClient& client, const std::string& line)
{
    std::vector<std::string> tokens;
    if (!splitTokens(line, tokens)) {
        printResult(E_INVALIDARG, nullptr);
        return;
    }
    if (tokens.empty() || tokens[0][0] == '#')
        return;
    ComVariant result;
    if (tokens[0] == "get" && tokens.size() == 2) {
        printResult(client.get(tokens[1], result), &result);
        return;
    }
    if (tokens[0] != "call" || tokens.size() < 2) {
        printResult(E_INVALIDARG, nullptr);
        return;
    }
    std::deque<ReferenceStorage> storage;
    std::vector<ComVariant> arguments;
    for (size_t i = 2; i < tokens.size(); ++i) {
        ComVariant argument;
        if (!parseArgument(tokens[i], storage, argument)) {
            for (ReferenceStorage& s : storage)
                VariantClear(&s.value);
            printResult(E_INVALIDARG, nullptr);
            return;
        }
        arguments.push_back(std::move(argument));
    }
    const HRESULT hr = client.call(tokens[1], arguments, result);
    arguments.clear();
    for (ReferenceStorage& s : storage)
        VariantClear(&s.value);
    printResult(hr, &result);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "Usage: autocall PROGID [LINE...]" << std::endl;
        return 2;
    }
    DispatchClient client;
    const HRESULT hr = client.create(argv[1]);
    if (FAILED(hr)) {
        printResult(hr, nullptr);
        return 1;
    }
    if (argc > 2) {
        for (int i = 2; i < argc; ++i)
            runLine(client, argv[i]);
    } else {
        std::string line;
        while (std::getline(std::cin, line))
            runLine(client, line);
    }
    return 0;
}
