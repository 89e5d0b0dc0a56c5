/*
 * Converts a RegistryKey tree to and from the line-based hive text. serialize writes the header,
 * then the root's own values, then one bracketed section per descendant key in depth-first map
 * order. parse reads the lines back: each section header creates its key below root, and the value
 * lines after it are set on that key. quoted and readQuoted must stay inverse so that every value
 * written reads back unchanged.
 */
#include "RegistryHiveFile.h"

#include <sstream>

namespace RegistryHiveFile {

namespace {

constexpr const char* kHeader = "RUVO REGISTRY 1";

// Escapes only backslash, quote, newline, CR and tab; every other byte, including other control
// bytes, is copied as is, and readQuoted takes such bytes literally.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out.push_back(c); break;
        }
    }
    out.push_back('"');
    return out;
}

// path is the backslash-joined path from the root. The root (empty path) gets no section because
// serialize writes its values before the first header. Every other key gets a header even with no
// values, so empty keys survive a round trip; root→SOFTWARE→Ruvo writes [SOFTWARE] then
// [SOFTWARE\Ruvo].
void writeKey(const RegistryKey& key, const std::string& path, std::string& out)
{
    if (!path.empty()) {
        out += "[" + path + "]\n";
        for (const auto& [name, data] : key.values())
            out += (name.empty() ? std::string("@") : quoted(name)) + "=" + quoted(data) + "\n";
    }
    for (const auto& [name, child] : key.children())
        writeKey(*child, path.empty() ? name : path + "\\" + name, out);
}

// Reads a quoted string starting at pos; pos ends after the closing quote.
bool readQuoted(const std::string& line, size_t& pos, std::string& text)
{
    if (pos >= line.size() || line[pos] != '"')
        return false;
    ++pos;
    text.clear();
    while (pos < line.size()) {
        const char c = line[pos++];
        if (c == '"')
            return true;
        if (c != '\\') {
            text.push_back(c);
            continue;
        }
        // A backslash at the very end of the line has nothing to escape and fails.
        if (pos >= line.size())
            return false;
        switch (line[pos++]) {
        case '\\': text.push_back('\\'); break;
        case '"': text.push_back('"'); break;
        case 'n': text.push_back('\n'); break;
        case 'r': text.push_back('\r'); break;
        case 't': text.push_back('\t'); break;
        // Any other escaped character fails the line.
        default: return false;
        }
    }
    // Reaching the end of the line without a closing quote fails.
    return false;
}

} // namespace

std::string serialize(const RegistryKey& root)
{
    std::string out = std::string(kHeader) + "\n";
    for (const auto& [name, data] : root.values())
        out += (name.empty() ? std::string("@") : quoted(name)) + "=" + quoted(data) + "\n";
    writeKey(root, {}, out);
    return out;
}

bool parse(const std::string& text, RegistryKey& root, std::string& error)
{
    std::istringstream stream(text);
    std::string line;
    int number = 0;
    RegistryKey* current = &root;
    bool headerSeen = false;
    while (std::getline(stream, line)) {
        ++number;
        // Strips a trailing CR so CRLF files parse too; the exact header comparison depends on
        // this.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!headerSeen) {
            if (line != kHeader) {
                error = "line 1: not a registry hive file";
                return false;
            }
            headerSeen = true;
            continue;
        }
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            // At least one character is needed between the brackets: "[]" is rejected, "[A]"
            // creates key A below root.
            if (line.back() != ']' || line.size() < 3) {
                error = "line " + std::to_string(number) + ": bad key header";
                return false;
            }
            current = &root.create(line.substr(1, line.size() - 2));
            continue;
        }
        std::string name;
        size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else if (!readQuoted(line, pos, name) || name.empty()) {
            error = "line " + std::to_string(number) + ": bad value name";
            return false;
        }
        std::string data;
        if (pos >= line.size() || line[pos] != '=') {
            error = "line " + std::to_string(number) + ": '=' expected";
            return false;
        }
        ++pos;
        // pos must land exactly at the end: any text after the data's closing quote fails the
        // line.
        if (!readQuoted(line, pos, data) || pos != line.size()) {
            error = "line " + std::to_string(number) + ": bad value data";
            return false;
        }
        current->setValue(name, std::move(data));
    }
    // Empty text, with no header line at all, also fails.
    if (!headerSeen) {
        error = "line 1: not a registry hive file";
        return false;
    }
    return true;
}

} // namespace RegistryHiveFile
