// A simulated register's channel as a byte stream.
#include "U2eRegisterLine.h"

#include "SimulatedRegister.h"

U2eRegisterLine::U2eRegisterLine(SimulatedRegister* simulatedRegister, int channel, QObject* parent)
    : RegisterLine(parent)
    , m_register(simulatedRegister)
    , m_channel(channel)
{
    // The register reports frames for every channel; only frames for this line's channel are
    // counted and forwarded.
    connect(m_register, &SimulatedRegister::dataReceived, this, [this](int channelOfFrame, const QByteArray& bytes) {
        if (channelOfFrame != m_channel)
            return;
        // The counter counts frames, not bytes.
        ++m_frames;
        emit received(bytes);
    });
}

void U2eRegisterLine::send(const QByteArray& bytes)
{
    m_register->sendData(m_channel, bytes);
}
