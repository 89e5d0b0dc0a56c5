// One key of a registry hive in memory: named string values (the empty name
// is the default value) and sub-keys. Names are compared without regard to
// ASCII case and keep the case they were created with.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

struct CaseInsensitiveLess
{
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

class RegistryKey
{
public:
    explicit RegistryKey(std::string name = {});

    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    const std::string& name() const { return m_name; }

    // Path of sub-key names separated by backslashes; empty segments are skipped
    // and the empty path is the key itself. Null when a segment is missing.
    RegistryKey* find(std::string_view path);
    const RegistryKey* find(std::string_view path) const;
    // Finds or creates every key along the path.
    RegistryKey& create(std::string_view path);
    // Removes a direct child with its whole subtree; false when absent.
    bool removeChild(std::string_view name);

    const std::string* value(std::string_view name) const;
    void setValue(std::string_view name, std::string data);
    bool removeValue(std::string_view name);

    const std::map<std::string, std::string, CaseInsensitiveLess>& values() const { return m_values; }
    const std::map<std::string, std::unique_ptr<RegistryKey>, CaseInsensitiveLess>& children() const
    {
        return m_children;
    }
    bool empty() const { return m_values.empty() && m_children.empty(); }
    // Drops every value and sub-key.
    void clear();

    // Same names, values and sub-keys (names compared without case).
    bool sameContent(const RegistryKey& other) const;

private:
    std::string m_name;
    std::map<std::string, std::string, CaseInsensitiveLess> m_values;
    std::map<std::string, std::unique_ptr<RegistryKey>, CaseInsensitiveLess> m_children;
};
