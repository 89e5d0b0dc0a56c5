// One U2E frame in memory (tag byte and value bytes) and its form on the wire.
#pragma once

#include <QByteArray>
#include <QtGlobal>

struct TlvCommand
{
    // A frame is the tag, one length byte and the value, so a value holds at
    // most 255 bytes.
    static constexpr int headerSize = 2;
    static constexpr int maxValueSize = 255;

    quint8 tag = 0;
    QByteArray value;

    // The frame as it goes on the wire: tag, length, value. A value longer
    // than maxValueSize cannot be framed: the result is then empty, so that
    // nothing goes out rather than a frame whose length byte lies.
    static QByteArray frame(quint8 tag, const QByteArray& value);
    QByteArray toFrame() const { return frame(tag, value); }

    friend bool operator==(const TlvCommand&, const TlvCommand&) = default;
};
