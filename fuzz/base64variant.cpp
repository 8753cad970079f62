// Fuzz target: the own Base64 variant decoder (decodebyte, decodestring) and its round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "engine/log/Log.h"
#include "net/BaseNetTool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        engine::Log::SetEnabled(false);
        return true;
    }();
    (void)init;
    const Bytes input(data, data + size);
    try {
        (void)BaseNetTool::decodebyte(input);
    } catch (const std::invalid_argument&) {
    }
    try {
        (void)BaseNetTool::decodestring(std::string(input.begin(), input.end()));
    } catch (const std::invalid_argument&) {
    }
    // Whatever is encoded decodes to the same bytes.
    if (!input.empty() && BaseNetTool::decodebyte(BaseNetTool::encodebyte(input)) != input)
        std::abort();
    return 0;
}
