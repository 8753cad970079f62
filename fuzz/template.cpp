// Fuzz target: the template reader (validation and instantiation of any JSON text).
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/log/Log.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        engine::Log::SetEnabled(false);
        return true;
    }();
    (void)init;
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        // Only TemplateError counts as a refusal of bad input; any other exception leaves this
        // function and ends the run.
        auto tpl = engine::Template::Parse(text, "fuzz");
        engine::SceneObject* obj = engine::Instantiate(*tpl);
        // Destroyed at once, so instances do not pile up over the many inputs one process runs.
        engine::SceneObject::DestroyImmediate(obj);
    } catch (const engine::TemplateError&) {
    }
    return 0;
}
