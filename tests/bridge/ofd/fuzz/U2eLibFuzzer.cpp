// Coverage-guided entry point for the U2E fuzz case (libFuzzer).
#include "U2eFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checkU2eInput(data, size);
    return 0;
}
