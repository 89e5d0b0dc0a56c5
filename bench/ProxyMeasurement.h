// The serial-proxy measurement: the cash software's commands to a register
// and the register's answers, one at a time, relayed either by a plain
// pty-to-pty relay (socat) or by the bridge's protocol-2 or protocol-3 proxy.
#pragma once

#include "Measurements.h"

#include <QJsonObject>

namespace Measurements {

// Round trips of `count` commands of the cash software (protocol 2 or 3 as
// the parameters say) and the relay's CPU time per command.
QJsonObject proxy(const Parameters& parameters);

} // namespace Measurements
