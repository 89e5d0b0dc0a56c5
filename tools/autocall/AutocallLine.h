// One line of an autocall script, parsed without touching any object:
//   get NAME                  read a property
//   call METHOD [ARG...]      call a method
// An argument is TYPE:VALUE with TYPE one of i4, ui4, i8, ui8, r8, cy, bool
// (true/false/1/-1/0), bstr, date (ISO 8601, "2024-01-31T10:20:30"), bytes
// (hex, blanks allowed inside quotes), empty; a ref: prefix passes it by
// reference. Arguments are separated by blanks or tabs; a value in double
// quotes may hold blanks, with \" and \\ as escapes. Blank lines and lines
// starting with # are skipped.
#pragma once

#include "ComVariant.h"

#include <deque>
#include <string>
#include <vector>

class AutocallLine
{
public:
    enum class Kind { Skip, Get, Call, Malformed };

    // Parses line; a malformed line holds no name and no arguments.
    explicit AutocallLine(const std::string& line);
    // Clears the values that by-reference arguments point at.
    ~AutocallLine();
    AutocallLine(const AutocallLine&) = delete;
    AutocallLine& operator=(const AutocallLine&) = delete;

    Kind kind() const { return m_kind; }
    // The property or method name.
    const std::string& name() const { return m_name; }
    // Arguments in natural order. A by-reference argument (VT_BYREF) points
    // into storage this line owns, valid for the line's whole life.
    std::vector<ComVariant>& arguments() { return m_arguments; }

    // Splits a line into tokens (quotes and escapes resolved); false for an
    // unterminated quote.
    static bool splitTokens(const std::string& line, std::vector<std::string>& tokens);

private:
    bool parseArgument(const std::string& token, ComVariant& argument);
    void clear();

    Kind m_kind = Kind::Malformed;
    std::string m_name;
    std::vector<ComVariant> m_arguments;
    // The referenced values; a deque keeps their addresses as it grows.
    std::deque<VARIANT> m_referenced;
};
