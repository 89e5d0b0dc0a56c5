/*
 * Implements the in-memory key tree, where each key owns its sub-keys through unique_ptr. Values
 * and sub-keys sit in maps ordered by CaseInsensitiveLess, so a lookup in any ASCII case finds the
 * entry stored under its first spelling. Paths are split on backslashes by segments and walked
 * with one map lookup per segment.
 */
#include "RegistryKey.h"

#include <vector>

namespace {

char lower(char c)
{
    // ASCII only; bytes outside A–Z, including non-ASCII bytes, compare as they are.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Empty segments are dropped: "A\\\\B\\" gives {"A","B"} and "" gives none, which is why an empty
// path means the key itself.
std::vector<std::string_view> segments(std::string_view path)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = path.find('\\', start);
        const size_t stop = end == std::string_view::npos ? path.size() : end;
        if (stop > start)
            parts.push_back(path.substr(start, stop - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return parts;
}

} // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const char x = lower(a[i]);
        const char y = lower(b[i]);
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    // When the texts are equal up to the shorter length, the shorter one sorts first, so "Ab" <
    // "abc".
    return a.size() < b.size();
}

RegistryKey::RegistryKey(std::string name)
    : m_name(std::move(name))
{ }

RegistryKey* RegistryKey::find(std::string_view path)
{
    RegistryKey* key = this;
    for (std::string_view part : segments(path)) {
        const auto it = key->m_children.find(part);
        if (it == key->m_children.end())
            return nullptr;
        key = it->second.get();
    }
    return key;
}

const RegistryKey* RegistryKey::find(std::string_view path) const
{
    return const_cast<RegistryKey*>(this)->find(path);
}

RegistryKey& RegistryKey::create(std::string_view path)
{
    RegistryKey* key = this;
    for (std::string_view part : segments(path)) {
        auto it = key->m_children.find(part);
        if (it == key->m_children.end())
            it = key->m_children.emplace(std::string(part), std::make_unique<RegistryKey>(std::string(part))).first;
        key = it->second.get();
    }
    return *key;
}

bool RegistryKey::removeChild(std::string_view name)
{
    const auto it = m_children.find(name);
    if (it == m_children.end())
        return false;
    m_children.erase(it);
    return true;
}

const std::string* RegistryKey::value(std::string_view name) const
{
    const auto it = m_values.find(name);
    return it == m_values.end() ? nullptr : &it->second;
}

void RegistryKey::setValue(std::string_view name, std::string data)
{
    // An existing value matched without regard to case keeps its stored name; only the data is
    // replaced.
    const auto it = m_values.find(name);
    if (it == m_values.end())
        m_values.emplace(std::string(name), std::move(data));
    else
        it->second = std::move(data);
}

bool RegistryKey::removeValue(std::string_view name)
{
    const auto it = m_values.find(name);
    if (it == m_values.end())
        return false;
    m_values.erase(it);
    return true;
}

void RegistryKey::clear()
{
    m_values.clear();
    m_children.clear();
}

bool RegistryKey::sameContent(const RegistryKey& other) const
{
    // With equal sizes, finding each of this key's names in other proves the name sets match; the
    // case of the names is not compared.
    if (m_values.size() != other.m_values.size() || m_children.size() != other.m_children.size())
        return false;
    for (const auto& [name, data] : m_values) {
        const std::string* theirs = other.value(name);
        if (theirs == nullptr || *theirs != data)
            return false;
    }
    for (const auto& [name, child] : m_children) {
        const RegistryKey* theirs = other.find(name);
        if (theirs == nullptr || !child->sameContent(*theirs))
            return false;
    }
    return true;
}
