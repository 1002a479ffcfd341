// The initialisation file's reader, readSettings, on arbitrary bytes: it
// must return the settings or end with cpptoml's parse exception.

#include "app/settings.h"
#include "support/fuzz_support.h"

#include <cpptoml.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** argv) {
    fuzzing::setUp((*argv)[0]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string path = fuzzing::writeInput("init.toml", data, size);
    std::string program = "Quernwick";
    std::string option = "--init";
    std::vector<char*> argv{program.data(), option.data(), path.data(), nullptr};
    try {
        readSettings(3, argv.data());
    } catch (const cpptoml::parse_exception&) {
        // Bad data: the game ends before logging, with one line and status 2.
    }
    return 0;
}
