// Fuzz case for autocall's line parser: any line parses to a consistent
// result, and the same line with every token quoted again (with escapes for
// quotes and backslashes) parses to the same tokens, kind, name and arguments.
#include "AutocallLine.h"

#include <cstdio>
#include <cstdlib>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "autocall line fuzz: %s\n", what);
        std::abort();
    }
}

std::string quoted(const std::string& token)
{
    std::string out = "\"";
    for (char c : token) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

std::vector<std::string> describe(AutocallLine& line)
{
    std::vector<std::string> result{std::to_string(int(line.kind())), line.name()};
    for (const ComVariant& argument : line.arguments())
        result.push_back(std::to_string(argument.type()) + ":" + argument.text());
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    AutocallLine line(text);
    std::vector<std::string> tokens;
    const bool split = AutocallLine::splitTokens(text, tokens);
    if (line.kind() == AutocallLine::Kind::Malformed || line.kind() == AutocallLine::Kind::Skip)
        require(line.name().empty() && line.arguments().empty(), "a line without a call holds a name or arguments");
    if (line.kind() == AutocallLine::Kind::Call)
        require(split && line.arguments().size() + 2 == tokens.size(), "arguments lost");
    if (!split)
        return 0;

    std::string requoted;
    for (const std::string& token : tokens)
        requoted += quoted(token) + " ";
    std::vector<std::string> again;
    require(AutocallLine::splitTokens(requoted, again) && again == tokens, "tokens changed when quoted again");
    AutocallLine reparsed(requoted);
    require(describe(reparsed) == describe(line), "the quoted line means something else");
    return 0;
}
