/*
 * Converts a stored parameter of any kind into the kind a getter asks for. Each getter looks the
 * id up through find and returns a fixed empty value for an absent id. Otherwise it visits the
 * variant with one lambda per alternative, combined through the Overloaded helper.
 */
#include "SimParameterStore.h"

#include <charconv>

namespace {
// Merges several lambdas into one callable, so std::visit picks the overload that matches the
// stored alternative.
template <class... Ts>
struct Overloaded : Ts...
{
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// std::to_chars without a precision gives the shortest text that reads back as the same double, so
// 0.1 becomes "0.1". The 64-char buffer holds any such result.
QString shortestDouble(double value)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return QString::fromLatin1(text, int(result.ptr - text));
}
} // namespace

const SimParameterStore::Value* SimParameterStore::find(int id) const
{
    const auto it = m_values.find(id);
    return it == m_values.end() ? nullptr : &it->second;
}

bool SimParameterStore::boolValue(int id) const
{
    const Value* value = find(id);
    if (!value)
        return false;
    return std::visit(Overloaded{
                          [](bool v) { return v; },
                          [](std::uint32_t v) { return v != 0; },
                          [](double v) { return v != 0.0; },
                          [](const QString& v) {
                              // Only empty text, "0" and "false" are false, in any case and with
                              // any surrounding spaces; "no" or "2" read as true.
                              const QString t = v.trimmed().toLower();
                              return !t.isEmpty() && t != QLatin1String("0") && t != QLatin1String("false");
                          },
                          [](const QByteArray& v) { return !v.isEmpty(); },
                          [](const DateTime&) { return true; },
                      },
        *value);
}

std::uint32_t SimParameterStore::intValue(int id) const
{
    const Value* value = find(id);
    if (!value)
        return 0;
    // Doubles truncate toward zero through int64, then wrap to 32 bits, so -1.5 gives -1 and then
    // 4294967295.
    return std::visit(Overloaded{
                          [](bool v) { return std::uint32_t(v ? 1 : 0); },
                          [](std::uint32_t v) { return v; },
                          [](double v) { return std::uint32_t(std::int64_t(v)); },
                          [](const QString& v) {
                              bool ok = false;
                              // Text must be a whole number after trimming, or the result is 0.
                              // The number then wraps to 32 bits, so "5000000000" gives 705032704
                              // and "-1" gives 4294967295.
                              const qlonglong n = v.trimmed().toLongLong(&ok);
                              return ok ? std::uint32_t(n) : std::uint32_t(0);
                          },
                          [](const QByteArray&) { return std::uint32_t(0); },
                          [](const DateTime&) { return std::uint32_t(0); },
                      },
        *value);
}

double SimParameterStore::doubleValue(int id) const
{
    const Value* value = find(id);
    if (!value)
        return 0.0;
    return std::visit(Overloaded{
                          [](bool v) { return v ? 1.0 : 0.0; },
                          [](std::uint32_t v) { return double(v); },
                          [](double v) { return v; },
                          [](const QString& v) { return v.trimmed().toDouble(); },
                          [](const QByteArray&) { return 0.0; },
                          [](const DateTime&) { return 0.0; },
                      },
        *value);
}

QString SimParameterStore::stringValue(int id) const
{
    const Value* value = find(id);
    if (!value)
        return QString();
    return std::visit(Overloaded{
                          [](bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); },
                          [](std::uint32_t v) { return QString::number(v); },
                          [](double v) { return shortestDouble(v); },
                          [](const QString& v) { return v; },
                          [](const QByteArray& v) { return QString::fromUtf8(v); },
                          [](const DateTime& v) {
                              // Parts print zero-padded in ISO order, so all-zero parts give
                              // "0000-00-00T00:00:00".
                              return QString::asprintf(
                                  "%04d-%02d-%02dT%02d:%02d:%02d", v[0], v[1], v[2], v[3], v[4], v[5]);
                          },
                      },
        *value);
}

QByteArray SimParameterStore::bytesValue(int id) const
{
    const Value* value = find(id);
    if (!value)
        return QByteArray();
    // Only bytes and text have a byte form, and text is encoded as UTF-8.
    if (const auto* bytes = std::get_if<QByteArray>(value))
        return *bytes;
    if (const auto* text = std::get_if<QString>(value))
        return text->toUtf8();
    return QByteArray();
}

SimParameterStore::DateTime SimParameterStore::dateTimeValue(int id) const
{
    const Value* value = find(id);
    // No conversion is done here, so text holding an ISO date still reads as all-zero parts.
    if (const auto* parts = value ? std::get_if<DateTime>(value) : nullptr)
        return *parts;
    return DateTime{0, 0, 0, 0, 0, 0};
}
