// The libFuzzer entry point of one target, chosen by VANDREL_FUZZ_TARGET. A Finding, like
// any exception a reader lets out, ends the run through std::terminate, which libFuzzer
// reports with the input.

#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vandrel::fuzz::VANDREL_FUZZ_TARGET(vandrel::fuzz::Input(data, size));
    return 0;
}
