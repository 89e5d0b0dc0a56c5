// Recording mode of the simulated driver: when ZARN_SIM_RECORD names a file,
// every entry point appends one line with its name and arguments, so tests
// can check exactly what reached the library. Line format:
//   libzarn_set_param_int #1 65536 4294967295
// handles as #<serial> (null for none), texts JSON-quoted (null for a null
// pointer), byte arrays as their count followed by the bytes in hex, doubles
// in their shortest exact form.
#pragma once

#include <QString>

#include <cstdint>

class SimCallRecorder
{
public:
    explicit SimCallRecorder(const char* entryPoint);
    ~SimCallRecorder();

    SimCallRecorder(const SimCallRecorder&) = delete;
    SimCallRecorder& operator=(const SimCallRecorder&) = delete;

    static bool isActive();

    SimCallRecorder& handle(int serial); // serial 0 means no valid handle
    SimCallRecorder& number(long long value);
    SimCallRecorder& real(double value);
    SimCallRecorder& text(const QString* value); // null pointer: null
    SimCallRecorder& bytes(const unsigned char* data, int count);

private:
    bool m_active;
    QString m_line;
};
