// Late-bound calls on the driver's automation object.
#include "ZarnClient.h"

#include "DateCurrency.h"

#include <vector>

const QString ZarnClient::ProgId = QStringLiteral("AddIn.Zarn10");

bool ZarnClient::create()
{
    // Succeeds only when both the creation result and the held object are good.
    return SUCCEEDED(m_client.create(ProgId.toStdString())) && m_client.isValid();
}

ComVariant ZarnClient::constant(const char* name)
{
    ComVariant value;
    // Without an object, or when the property read fails, an empty variant is returned. The
    // setParam and getParam wrappers then pass that empty variant on as the parameter.
    if (!m_client.isValid() || FAILED(m_client.get(name, value)))
        return ComVariant();
    return value;
}

ComVariant ZarnClient::currency(double value)
{
    // CY holds the amount as a 64-bit integer scaled by 10000, so 12.345 becomes 123450.
    CY cy{};
    VarCyFromR8(value, &cy);
    return ComVariant::fromCurrency(cy);
}

ComVariant ZarnClient::call(const char* name, std::initializer_list<ComVariant> arguments)
{
    ComVariant result;
    // Without an object no call is attempted and the empty result comes back.
    if (!m_client.isValid())
        return result;
    // The arguments are copied into a vector for the dispatch call, keeping their order.
    std::vector<ComVariant> list(arguments);
    if (FAILED(m_client.call(name, list, result)))
        return ComVariant();
    return result;
}

int ZarnClient::callInt(const char* name, std::initializer_list<ComVariant> arguments)
{
    std::int32_t value = 0;
    // The integer is used only when the result converts. Otherwise the result is 0, so a real 0
    // and a failure look the same.
    return call(name, arguments).toInt32(value) ? value : 0;
}

bool ZarnClient::callBool(const char* name, std::initializer_list<ComVariant> arguments)
{
    bool value = false;
    // Gives false both for a failed call and for a result that does not convert to a boolean.
    return call(name, arguments).toBool(value) && value;
}

QString ZarnClient::callString(const char* name, std::initializer_list<ComVariant> arguments)
{
    std::string value;
    return call(name, arguments).toString(value) ? QString::fromStdString(value) : QString();
}

QDateTime ZarnClient::callDateTime(const char* name, std::initializer_list<ComVariant> arguments)
{
    const ComVariant result = call(name, arguments);
    // Only a date-typed result is converted. Any other type, including the empty result of a
    // failed call, gives an invalid QDateTime.
    if (result.type() != VT_DATE)
        return QDateTime();
    SYSTEMTIME time{};
    if (!VariantTimeToSystemTime(result.get()->date, &time))
        return QDateTime();
    // Milliseconds are dropped; the time is built to the second.
    return QDateTime(QDate(time.wYear, time.wMonth, time.wDay), QTime(time.wHour, time.wMinute, time.wSecond));
}

void ZarnClient::setParam(const char* paramName, const ComVariant& value)
{
    // Each wrapper makes two calls on the object: one to read the named constant, then the method
    // itself with that constant as its first argument.
    call("setParam", {constant(paramName), value});
}

QString ZarnClient::getParamString(const char* paramName)
{
    return callString("getParamString", {constant(paramName)});
}

int ZarnClient::getParamInt(const char* paramName)
{
    return callInt("getParamInt", {constant(paramName)});
}

bool ZarnClient::getParamBool(const char* paramName)
{
    return callBool("getParamBool", {constant(paramName)});
}

QDateTime ZarnClient::getParamDateTime(const char* paramName)
{
    return callDateTime("getParamDateTime", {constant(paramName)});
}
