#include "U2eFrameDecoder.h"

namespace {
constexpr qsizetype compactThreshold = 4096;
}

void U2eFrameDecoder::feed(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    if (m_offset == m_buffer.size()) {
        m_buffer.resize(0);
        m_offset = 0;
    }
    m_buffer.append(bytes);
}

std::optional<TlvCommand> U2eFrameDecoder::next()
{
    const qsizetype available = m_buffer.size() - m_offset;
    if (available < TlvCommand::headerSize)
        return std::nullopt;
    const int length = static_cast<quint8>(m_buffer.at(m_offset + 1));
    if (available < TlvCommand::headerSize + length)
        return std::nullopt;
    TlvCommand command;
    command.tag = static_cast<quint8>(m_buffer.at(m_offset));
    command.value = m_buffer.mid(m_offset + TlvCommand::headerSize, length);
    m_offset += TlvCommand::headerSize + length;
    compact();
    return command;
}

bool U2eFrameDecoder::isInsideFrame() const
{
    const qsizetype available = m_buffer.size() - m_offset;
    return available >= TlvCommand::headerSize && available < TlvCommand::headerSize + valueExpected();
}

int U2eFrameDecoder::valueExpected() const
{
    if (m_buffer.size() - m_offset < TlvCommand::headerSize)
        return 0;
    return static_cast<quint8>(m_buffer.at(m_offset + 1));
}

int U2eFrameDecoder::valueReceived() const
{
    const qsizetype available = m_buffer.size() - m_offset;
    if (available < TlvCommand::headerSize)
        return 0;
    return static_cast<int>(qMin<qsizetype>(available - TlvCommand::headerSize, valueExpected()));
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
    m_buffer.resize(0);
    m_offset = 0;
}

void U2eFrameDecoder::compact()
{
    if (m_offset == m_buffer.size()) {
        m_buffer.resize(0);
        m_offset = 0;
    } else if (m_offset >= compactThreshold && m_offset * 2 >= m_buffer.size()) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
}
