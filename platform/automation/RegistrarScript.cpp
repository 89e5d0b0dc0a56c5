/*
 * Runs a registrar script in three stages. substitute expands %NAME% markers, Parser turns the
 * text into a tree of ScriptRoot and ScriptKey, and registerKeys or unregisterKeys applies that
 * tree inside one RegistryStore::modify call. Both text stages finish before the store is touched,
 * so a script that fails to expand or parse changes nothing. Parser is a hand-written tokenizer
 * that carries one token of look-ahead between the loop passes in parseBlock.
 */
#include "RegistrarScript.h"

#include "RegistryStore.h"

#include <memory>
#include <vector>

namespace {

struct ScriptKey
{
    // Plain keys are created on registration and, on unregistration, removed only when they are
    // left without sub-keys.
    enum Flag { Plain, NoRemove, ForceRemove, Delete } flag = Plain;
    std::string name;
    bool hasDefault = false;
    std::string defaultValue;
    // Named values from val lines, kept in script order; the default value is held separately in
    // defaultValue.
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<ScriptKey> children;
};

struct ScriptRoot
{
    RegistryHive hive = RegistryHive::ClassesRoot;
    std::vector<ScriptKey> keys;
};

class Parser
{
public:
    explicit Parser(const std::string& text)
        : m_text(text)
    { }

    bool parse(std::vector<ScriptRoot>& roots)
    {
        std::string token;
        // Each top-level token must be a hive name followed by a braced block; the loop ends when
        // no tokens are left.
        while (next(token)) {
            ScriptRoot root;
            if (!RegistryStore::parseHive(token, root.hive))
                return false;
            if (!expect("{") || !parseBlock(root.keys, nullptr))
                return false;
            roots.push_back(std::move(root));
        }
        // next also returns false on an unterminated quote and clears m_ok then, so reaching the
        // end of the loop alone does not mean success.
        return m_ok;
    }

private:
    bool isBlank(char c) const { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // Tokens: { } = and words; 'quoted text' comes back with its quotes.
    bool next(std::string& token)
    {
        while (m_pos < m_text.size() && isBlank(m_text[m_pos]))
            ++m_pos;
        if (m_pos >= m_text.size())
            return false;
        token.clear();
        const char c = m_text[m_pos];
        if (c == '{' && !looksLikeGuid()) {
            ++m_pos;
            token.push_back('{');
            return true;
        }
        if (c == '}' || c == '=') {
            ++m_pos;
            token.push_back(c);
            return true;
        }
        if (c == '\'') {
            token.push_back('\'');
            ++m_pos;
            while (m_pos < m_text.size()) {
                if (m_text[m_pos] == '\'') {
                    // A doubled apostrophe inside quotes adds one apostrophe and scanning
                    // continues: 'it''s' yields the token 'it's'.
                    if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '\'') {
                        token.push_back('\'');
                        m_pos += 2;
                        continue;
                    }
                    ++m_pos;
                    token.push_back('\'');
                    return true;
                }
                token.push_back(m_text[m_pos++]);
            }
            m_ok = false;
            return false;
        }
        // A word ends at a blank, '=', an apostrophe or a brace. A word that begins with '{' may
        // contain braces and stops right after its first '}'.
        const bool guidName = c == '{';
        while (m_pos < m_text.size() && !isBlank(m_text[m_pos]) && m_text[m_pos] != '=' && m_text[m_pos] != '\'' &&
            (guidName || (m_text[m_pos] != '{' && m_text[m_pos] != '}'))) {
            token.push_back(m_text[m_pos++]);
            if (guidName && token.back() == '}')
                break;
        }
        return true;
    }

    // A braced GUID is a key name, not a block opening.
    bool looksLikeGuid() const
    {
        // Checks only three positions: the opening brace, a '}' 37 characters on (which makes the
        // whole name 38 characters), and the first dash at offset 9.
        return m_pos + 37 < m_text.size() && m_text[m_pos] == '{' && m_text[m_pos + 37] == '}' &&
            m_text[m_pos + 9] == '-';
    }

    bool expect(const char* wanted)
    {
        std::string token;
        if (!next(token) || token != wanted) {
            m_ok = false;
            return false;
        }
        return true;
    }

    static bool isQuoted(const std::string& token) { return token.size() >= 2 && token.front() == '\''; }
    // Drops the first and last character; callers use it only after isQuoted.
    static std::string unquoted(const std::string& token) { return token.substr(1, token.size() - 2); }

    // "= s 'text'" after a key or value name; pending holds a token read ahead.
    bool readStringValue(std::string& value)
    {
        std::string type;
        std::string text;
        // Only the s type is accepted.
        if (!next(type) || type != "s" || !next(text) || !isQuoted(text)) {
            m_ok = false;
            return false;
        }
        value = unquoted(text);
        return true;
    }

    bool parseBlock(std::vector<ScriptKey>& keys, ScriptKey* owner)
    {
        std::string token;
        bool havePending = false;
        while (true) {
            if (!havePending && !next(token)) {
                m_ok = false;
                return false;
            }
            // Either a fresh token was just read, or the token left pending by the previous key is
            // consumed now.
            havePending = false;
            if (token == "}")
                return true;
            if (token == "val") {
                std::string name;
                std::string value;
                // owner is null at hive level, so val is allowed only inside a key's block.
                if (owner == nullptr || !next(name) || !expect("=") || !readStringValue(value)) {
                    m_ok = false;
                    return false;
                }
                owner->values.emplace_back(name, value);
                continue;
            }
            ScriptKey key;
            if (token == "NoRemove" || token == "ForceRemove" || token == "Delete") {
                key.flag = token == "NoRemove" ? ScriptKey::NoRemove
                                               : (token == "ForceRemove" ? ScriptKey::ForceRemove : ScriptKey::Delete);
                if (!next(token)) {
                    m_ok = false;
                    return false;
                }
            }
            // After an optional flag, the token must be a plain word to serve as the key name.
            if (token == "{" || token == "}" || token == "=" || isQuoted(token)) {
                m_ok = false;
                return false;
            }
            key.name = token;
            if (!next(token)) {
                m_ok = false;
                return false;
            }
            if (token == "=") {
                if (!readStringValue(key.defaultValue))
                    return false;
                key.hasDefault = true;
                if (!next(token)) {
                    m_ok = false;
                    return false;
                }
            }
            if (token == "{") {
                if (!parseBlock(key.children, &key))
                    return false;
            } else {
                // The token after a key with no block belongs to the next entry, so it is kept for
                // the next pass instead of being lost.
                havePending = true;
            }
            keys.push_back(std::move(key));
        }
    }

    const std::string& m_text;
    size_t m_pos = 0;
    bool m_ok = true;
};

bool substitute(const std::string& script, const RegistrarScript::Replacements& replacements, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < script.size(); ++i) {
        if (script[i] != '%') {
            out.push_back(script[i]);
            continue;
        }
        const size_t end = script.find('%', i + 1);
        if (end == std::string::npos)
            return false;
        const std::string name = script.substr(i + 1, end - i - 1);
        // %% gives one %, because the name between the two signs is empty.
        if (name.empty()) {
            out.push_back('%');
        } else {
            const auto it = replacements.find(name);
            if (it == replacements.end())
                return false;
            out += it->second;
        }
        // Jumps past the closing %, so replacement text is never scanned again for markers.
        i = end;
    }
    return true;
}

void registerKeys(RegistryKey& parent, const std::vector<ScriptKey>& keys)
{
    for (const ScriptKey& key : keys) {
        if (key.flag == ScriptKey::Delete) {
            // Delete removes the key on registration and writes nothing under it.
            parent.removeChild(key.name);
            continue;
        }
        if (key.flag == ScriptKey::ForceRemove)
            parent.removeChild(key.name);
        RegistryKey& node = parent.create(key.name);
        if (key.hasDefault)
            node.setValue("", key.defaultValue);
        for (const auto& [name, value] : key.values)
            node.setValue(name, value);
        registerKeys(node, key.children);
    }
}

void unregisterKeys(RegistryKey& parent, const std::vector<ScriptKey>& keys)
{
    for (const ScriptKey& key : keys) {
        RegistryKey* node = parent.find(key.name);
        if (node == nullptr || key.flag == ScriptKey::Delete)
            continue;
        if (key.flag == ScriptKey::ForceRemove) {
            parent.removeChild(key.name);
            continue;
        }
        // Children are handled first so the emptiness test below sees the sub-keys this script
        // removed.
        unregisterKeys(*node, key.children);
        for (const auto& [name, value] : key.values)
            node->removeValue(name);
        // Only sub-keys count: a key that still holds values the script did not name is removed
        // once it has no children.
        if (key.flag != ScriptKey::NoRemove && node->children().empty())
            parent.removeChild(key.name);
    }
}

} // namespace

HRESULT RegistrarScript::run(
    const std::string& script, const Replacements& replacements, bool registering, bool perUser)
{
    std::string text;
    if (!substitute(script, replacements, text))
        return DISP_E_EXCEPTION;
    std::vector<ScriptRoot> roots;
    Parser parser(text);
    if (!parser.parse(roots))
        return DISP_E_EXCEPTION;
    RegistryStore store;
    const long result = store.modify([&](RegistryStore::Hives& hives) {
        for (const ScriptRoot& root : roots) {
            RegistryKey* base = nullptr;
            switch (root.hive) {
            case RegistryHive::LocalMachine: base = &hives.machine; break;
            case RegistryHive::CurrentUser: base = &hives.user; break;
            case RegistryHive::ClassesRoot:
                // HKCR maps to Software\Classes under the user or machine hive, created if needed.
                base = &(perUser ? hives.user : hives.machine).create("Software\\Classes");
                break;
            }
            if (registering)
                registerKeys(*base, root.keys);
            else
                unregisterKeys(*base, root.keys);
        }
        return ERROR_SUCCESS;
    });
    // Any result other than ERROR_SUCCESS from modify is reported as REGDB_E_WRITEREGDB.
    return result == ERROR_SUCCESS ? S_OK : REGDB_E_WRITEREGDB;
}
