// One fuzz case for the protocol-2 and protocol-3 framing: arbitrary bytes
// as a received stream and as messages to build. Aborts on any broken
// invariant.
#pragma once

#include <cstddef>
#include <cstdint>

void checkProxyFramesInput(const uint8_t* data, size_t size);
