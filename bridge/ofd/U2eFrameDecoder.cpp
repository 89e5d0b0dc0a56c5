#include "U2eFrameDecoder.h"

namespace {

// Below this a buffer's spare room is not worth a copy.
constexpr qsizetype squeezeAboveBytes = 64 << 10;

} // namespace

void U2eFrameDecoder::feed(const QByteArray& bytes)
{
    m_buffer.append(bytes);
}

std::optional<TlvCommand> U2eFrameDecoder::next()
{
    if (m_buffer.size() < TlvCommand::headerSize)
        return std::nullopt;
    const int length = valueExpected();
    if (m_buffer.size() < TlvCommand::headerSize + length)
        return std::nullopt;
    TlvCommand command;
    command.tag = static_cast<quint8>(m_buffer.at(0));
    command.value = m_buffer.mid(TlvCommand::headerSize, length);
    // Qt drops bytes from the front of a byte array without moving the
    // rest, so taking frame by frame stays linear.
    m_buffer.remove(0, TlvCommand::headerSize + length);
    // A backlog once taken gives its memory back rather than keeping it
    // for the life of the line.
    if (m_buffer.isEmpty())
        m_buffer = QByteArray();
    else if (m_buffer.capacity() > squeezeAboveBytes && m_buffer.capacity() > 4 * m_buffer.size())
        m_buffer.squeeze();
    return command;
}

bool U2eFrameDecoder::holdsFrame(quint8 tag) const
{
    qsizetype at = 0;
    while (m_buffer.size() - at >= TlvCommand::headerSize) {
        const qsizetype end = at + TlvCommand::headerSize + static_cast<quint8>(m_buffer.at(at + 1));
        if (end > m_buffer.size())
            return false;
        if (static_cast<quint8>(m_buffer.at(at)) == tag)
            return true;
        at = end;
    }
    return false;
}

bool U2eFrameDecoder::isInsideFrame() const
{
    return m_buffer.size() >= TlvCommand::headerSize && m_buffer.size() < TlvCommand::headerSize + valueExpected();
}

int U2eFrameDecoder::valueExpected() const
{
    if (m_buffer.size() < TlvCommand::headerSize)
        return 0;
    return static_cast<quint8>(m_buffer.at(1));
}

int U2eFrameDecoder::valueReceived() const
{
    if (m_buffer.size() < TlvCommand::headerSize)
        return 0;
    return static_cast<int>(qMin<qsizetype>(m_buffer.size() - TlvCommand::headerSize, valueExpected()));
}

void U2eFrameDecoder::dropFrameInProgress()
{
    if (!isInsideFrame())
        return;
    // A frame in progress is by definition everything that is buffered.
    clear();
}

void U2eFrameDecoder::clear()
{
    m_buffer.clear();
}
