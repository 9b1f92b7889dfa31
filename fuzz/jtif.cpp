// libFuzzer harness for the JTIF reader, through the decompression front end.
#include "fuzz/decompfuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    decompfuzz::Init("jtif", "jtf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return decompfuzz::Run(data, size, 0x49, 0x49);
}
