// autocall: a small scripting host for automation objects.
//   autocall PROGID [LINE...]
//   autocall -h | --help
// Creates the object by ProgID, then runs each LINE argument, or, without
// any, each line of standard input, on that same object; the line syntax is
// in AutocallLine.h.
// For each line one line is printed: the HRESULT as 0x and eight hexadecimal
// digits, a blank, its symbolic name and, when there is a result, " = " and
// the result (numbers in decimal, booleans true/false, dates ISO 8601, byte
// arrays as hex "0A FF 01", texts as they are with line breaks written \n and
// \r). A malformed line prints E_INVALIDARG. A failed creation prints its
// HRESULT the same way and exits with 1; otherwise the exit code is 0.
#include "AutocallLine.h"
#include "DispatchClient.h"
#include "HResultNames.h"

#include <iostream>
#include <string>

namespace {

const char usageText[] = "Usage: autocall PROGID [LINE...]\n"
                         "       autocall -h | --help\n"
                         "Creates the automation object PROGID and runs each LINE on it, or, without\n"
                         "LINE arguments, each line of standard input:\n"
                         "  get NAME               read a property\n"
                         "  call METHOD [ARG...]   call a method\n"
                         "ARG is TYPE:VALUE with TYPE one of i4, ui4, i8, ui8, r8, cy, bool, bstr,\n"
                         "date (2024-01-31T10:20:30), bytes (hex: \"0A FF 01\"), or the word empty;\n"
                         "a ref: prefix passes the value by reference. A value in double quotes may\n"
                         "hold blanks, with \\\" and \\\\ as escapes. Blank lines and lines starting\n"
                         "with # are skipped.\n"
                         "Each line prints the HRESULT in hexadecimal and its name, then \" = \" and the\n"
                         "result, if any. The exit code is 1 when the object cannot be created, 2 for a\n"
                         "wrong command line, 0 otherwise.\n";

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

void runLine(DispatchClient& client, const std::string& text)
{
    AutocallLine line(text);
    ComVariant result;
    switch (line.kind()) {
    case AutocallLine::Kind::Skip: return;
    case AutocallLine::Kind::Malformed: printResult(E_INVALIDARG, nullptr); return;
    case AutocallLine::Kind::Get: printResult(client.get(line.name(), result), &result); return;
    case AutocallLine::Kind::Call: printResult(client.call(line.name(), line.arguments(), result), &result); return;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
        std::cout << usageText;
        return 0;
    }
    if (argc < 2) {
        std::cerr << usageText;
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
