/*
 * Turns a tag and value into wire bytes (tag, one length byte, value); oversized values give
 * nothing.
 */
#include "TlvCommand.h"

QByteArray TlvCommand::frame(quint8 tag, const QByteArray& value)
{
    if (value.size() > maxValueSize)
        return {};
    QByteArray frame;
    frame.reserve(headerSize + value.size());
    frame.append(static_cast<char>(tag));
    frame.append(static_cast<char>(value.size() & 0xFF));
    frame.append(value);
    return frame;
}
