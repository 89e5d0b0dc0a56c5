/*
 * Implements the lookups on the plain type-library descriptions and a line-based text form that
 * turns them to text and back. serialize writes one header line, one library line, then import and
 * custom lines, then each type followed by its implements lines or its function lines, and each
 * function followed by its param lines. parse reads the lines back in that order and attaches each
 * implements, function and param line to the most recent type or function. As a result, the
 * nesting of the description depends only on the order of the lines.
 */
#include "TypeDescriptions.h"

#include "Guid.h"

#include <cstdlib>
#include <sstream>

UINT FunctionDescription::argumentCount() const
{
    // Counts every parameter except those flagged retval; for example, params (in a, in b, out
    // retval r) give 2.
    UINT count = 0;
    for (const ParamDescription& param : params) {
        if (!param.isRetval())
            ++count;
    }
    return count;
}

const ParamDescription* FunctionDescription::retval() const
{
    // Returns the first parameter flagged retval, or null when there is none.
    for (const ParamDescription& param : params) {
        if (param.isRetval())
            return &param;
    }
    return nullptr;
}

const TypeDescription* TypeLibraryDescription::findType(REFGUID guid) const
{
    // Linear scan where the first type with an equal GUID wins; null when no type matches.
    for (const TypeDescription& type : types) {
        if (type.guid == guid)
            return &type;
    }
    return nullptr;
}

namespace TypeLibraryFormat {

namespace {

constexpr const char* kHeader = "RUVO TYPELIB 1";

// Splits on any whitespace, so names and values in the text form cannot contain blanks.
std::vector<std::string> tokens(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream stream(line);
    std::string token;
    while (stream >> token)
        out.push_back(token);
    return out;
}

bool readNumber(const std::string& text, long long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // Base 0 accepts decimal, a 0x hex prefix or a leading 0 for octal, so "0x40" reads as 64.
    value = std::strtoll(text.c_str(), &end, 0);
    // Fails when any character is left over: "12a" and " " are both rejected.
    return *end == '\0';
}

} // namespace

std::string serialize(const TypeLibraryDescription& library)
{
    std::ostringstream out;
    out << kHeader << "\n";
    // Fields are separated by single spaces in the order parse expects: name, libid, major, minor,
    // lcid.
    out << "library " << library.name << " " << Guid::toString(library.libid) << " " << library.majorVersion << " "
        << library.minorVersion << " " << library.lcid << "\n";
    for (const std::string& import : library.imports)
        out << "import " << import << "\n";
    for (const auto& [guid, value] : library.customData)
        out << "custom " << Guid::toString(guid) << " " << value << "\n";
    for (const TypeDescription& type : library.types) {
        // Everything that is not a CoClass is written as an interface line, and the flags are
        // written as a decimal number.
        out << (type.kind == TypeKind::CoClass ? "coclass " : "interface ") << type.name << " "
            << Guid::toString(type.guid) << " " << type.flags << "\n";
        for (const auto& [name, flags] : type.implemented)
            out << "implements " << name << " " << flags << "\n";
        for (const FunctionDescription& function : type.functions) {
            out << "function " << function.memberId << " " << function.invokeKind << " " << function.name << "\n";
            // Param lines come right after their function line; parse relies on that order to
            // attach them.
            for (const ParamDescription& param : function.params)
                out << "param " << param.name << " " << param.type << " " << param.flags << "\n";
        }
    }
    return out.str();
}

bool parse(const std::string& text, TypeLibraryDescription& library, std::string& error)
{
    std::istringstream stream(text);
    std::string line;
    int number = 0;
    // Resets the output first, so a failed parse leaves a partly filled description and never old
    // content.
    library = TypeLibraryDescription{};
    bool header = false;
    bool haveLibrary = false;
    auto bad = [&](const std::string& reason) {
        error = "line " + std::to_string(number) + ": " + reason;
        return false;
    };
    while (std::getline(stream, line)) {
        ++number;
        if (!header) {
            // The first line must equal the header exactly; trailing blanks or a carriage return
            // make the text invalid.
            if (line != kHeader)
                return bad("not a type library");
            header = true;
            continue;
        }
        const std::vector<std::string> t = tokens(line);
        // Blank or whitespace-only lines are skipped anywhere after the header.
        if (t.empty())
            continue;
        long long a = 0;
        long long b = 0;
        long long c = 0;
        // A second library line overwrites the first. Its numbers are narrowed to WORD and LCID by
        // plain casts.
        if (t[0] == "library") {
            if (t.size() != 6 || !Guid::fromString(t[2], library.libid) || !readNumber(t[3], a) ||
                !readNumber(t[4], b) || !readNumber(t[5], c))
                return bad("bad library line");
            library.name = t[1];
            library.majorVersion = static_cast<WORD>(a);
            library.minorVersion = static_cast<WORD>(b);
            library.lcid = static_cast<LCID>(c);
            haveLibrary = true;
        } else if (t[0] == "import" && t.size() == 2) {
            library.imports.push_back(t[1]);
        } else if (t[0] == "custom" && t.size() == 3) {
            GUID guid{};
            if (!Guid::fromString(t[1], guid))
                return bad("bad custom attribute");
            library.customData.emplace_back(guid, t[2]);
        } else if ((t[0] == "coclass" || t[0] == "interface") && t.size() == 4) {
            TypeDescription type;
            type.kind = t[0] == "coclass" ? TypeKind::CoClass : TypeKind::Interface;
            type.name = t[1];
            if (!Guid::fromString(t[2], type.guid) || !readNumber(t[3], a))
                return bad("bad type line");
            type.flags = static_cast<WORD>(a);
            library.types.push_back(std::move(type));
        } else if (t[0] == "implements" && t.size() == 3) {
            // Attaches to the last type read, which must be a coclass.
            if (library.types.empty() || library.types.back().kind != TypeKind::CoClass || !readNumber(t[2], a))
                return bad("implements outside a coclass");
            library.types.back().implemented.emplace_back(t[1], static_cast<int>(a));
        } else if (t[0] == "function" && t.size() == 4) {
            // Functions attach to the last type, which must be an interface; the member id and the
            // invoke kind are numbers, and the name is the last token.
            if (library.types.empty() || library.types.back().kind != TypeKind::Interface || !readNumber(t[1], a) ||
                !readNumber(t[2], b))
                return bad("function outside an interface");
            FunctionDescription function;
            function.memberId = static_cast<DISPID>(a);
            function.invokeKind = static_cast<WORD>(b);
            function.name = t[3];
            library.types.back().functions.push_back(std::move(function));
        } else if (t[0] == "param" && t.size() == 4) {
            // Attaches to the last function of the last type; a param line before any function
            // line is rejected.
            if (library.types.empty() || library.types.back().functions.empty() || !readNumber(t[2], a) ||
                !readNumber(t[3], b))
                return bad("param outside a function");
            library.types.back().functions.back().params.push_back(
                ParamDescription{t[1], static_cast<VARTYPE>(a), static_cast<USHORT>(b)});
        } else {
            return bad("unknown line");
        }
    }
    // Fails both on empty text and on text that has a header but no library line.
    if (!header || !haveLibrary) {
        error = "no type library";
        return false;
    }
    return true;
}

} // namespace TypeLibraryFormat
