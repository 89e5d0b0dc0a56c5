// One fuzz case for the U2E frame codec and reader: arbitrary bytes, cut
// into pieces the input itself chooses. Aborts on any broken invariant.
#pragma once

#include <cstddef>
#include <cstdint>

void checkU2eInput(const uint8_t* data, size_t size);
