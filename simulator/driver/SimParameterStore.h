// Parameter values of one simulated driver handle: what the setters stage
// and what the commands leave behind for the getters.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <variant>

class SimParameterStore
{
public:
    using DateTime = std::array<int, 6>; // year, month, day, hour, minute, second
    using Value = std::variant<bool, std::uint32_t, double, QString, QByteArray, DateTime>;

    void set(int id, Value value) { m_values[id] = std::move(value); }
    void clear() { m_values.clear(); }
    bool contains(int id) const { return m_values.count(id) != 0; }

    // Getters convert between the kinds the way a lenient driver does; an
    // absent parameter reads as false, 0, empty text, no bytes or all-zero
    // date parts.
    bool boolValue(int id) const;
    std::uint32_t intValue(int id) const;
    double doubleValue(int id) const;
    QString stringValue(int id) const;
    QByteArray bytesValue(int id) const;
    DateTime dateTimeValue(int id) const;

private:
    const Value* find(int id) const;

    std::map<int, Value> m_values;
};
