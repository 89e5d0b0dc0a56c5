// One channel of a simulated register as a RegisterLine: bytes go out as
// U2E_TLV_TX_DATAn frames and come back from U2E_TLV_RX_DATAn frames.
#pragma once

#include "RegisterLine.h"

class SimulatedRegister;

class U2eRegisterLine : public RegisterLine
{
    Q_OBJECT
public:
    // The register is not owned and must outlive the line.
    U2eRegisterLine(SimulatedRegister* simulatedRegister, int channel, QObject* parent = nullptr);

    void send(const QByteArray& bytes) override;
    // Data frames received on the channel so far: one per grant used.
    qint64 framesReceived() const { return m_frames; }

private:
    SimulatedRegister* const m_register;
    const int m_channel;
    qint64 m_frames = 0;
};
