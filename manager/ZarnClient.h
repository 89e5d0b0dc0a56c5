// The manager's one automation object of the driver, bound late: every
// method and every named constant is looked up by name on the object at the
// moment of the call, so the constants' values are the object's own.
// Failed calls give empty results (0, false, empty text, invalid date); the
// manager checks only the results it names.
#pragma once

#include "ComVariant.h"
#include "DispatchClient.h"

#include <QDateTime>
#include <QString>

#include <initializer_list>

class ZarnClient
{
public:
    static const QString ProgId; // "AddIn.Zarn10"

    // Creates the object by its ProgID, dropping any held one. False when
    // the class is not registered or cannot be made.
    bool create();
    bool isValid() const { return m_client.isValid(); }
    void reset() { m_client.reset(); }

    // The value of a named constant, read as a property of the object.
    ComVariant constant(const char* name);
    static ComVariant text(const QString& value) { return ComVariant::fromString(value.toStdString()); }
    static ComVariant integer(int value) { return ComVariant::fromInt32(value); }
    // A number with a fractional part, passed with four decimal places.
    static ComVariant currency(double value);

    // Calls the method with the arguments in their natural order and returns
    // its result (empty when the call failed).
    ComVariant call(const char* name, std::initializer_list<ComVariant> arguments = {});
    int callInt(const char* name, std::initializer_list<ComVariant> arguments = {});
    bool callBool(const char* name, std::initializer_list<ComVariant> arguments = {});
    QString callString(const char* name, std::initializer_list<ComVariant> arguments = {});
    // Local date and time; invalid when the call failed.
    QDateTime callDateTime(const char* name, std::initializer_list<ComVariant> arguments = {});

    // setParam(<constant paramName>, value) and the getters by constant name.
    void setParam(const char* paramName, const ComVariant& value);
    QString getParamString(const char* paramName);
    int getParamInt(const char* paramName);
    bool getParamBool(const char* paramName);
    QDateTime getParamDateTime(const char* paramName);

private:
    DispatchClient m_client;
};
