// Fuzz target: the page's JSON. The first input byte picks the call on the boot object
// (ReceiveJsInfo or ResetScreen); the rest is the page's text.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/log/Log.h"
#include "engine/scene/SceneObject.h"
#include "launcher/Init.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Init* init = [] {
        engine::Log::SetEnabled(false);
        return engine::SceneObject::Create("Init")->AddComponent<Init>();
    }();
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        if (data[0] & 1)
            init->ResetScreen(text);
        else
            init->ReceiveJsInfo(text);
    } catch (const std::invalid_argument&) {
    } catch (const std::runtime_error&) {
    }
    return 0;
}
