// Coverage-guided entry point for the proxy framing fuzz case (libFuzzer).
#include "ProxyFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checkProxyFramesInput(data, size);
    return 0;
}
