#include "engine/java/JavaBridge.h"

#include <fmt/format.h>

#include <deque>
#include <mutex>

#include "engine/app/Application.h"
#include "engine/loop/FrameLoop.h"
#include "engine/scene/SceneObject.h"

namespace engine {

JavaError::~JavaError() = default;
JavaUnavailableError::~JavaUnavailableError() = default;

namespace {

struct Posted {
    std::string objectName, method, argument;
};

struct BridgeState {
    JavaHandler handler;
    std::mutex postMutex;
    std::deque<Posted> posted;
};

BridgeState& B() {
    static BridgeState* s = new BridgeState();
    return *s;
}

// Posted calls reach the scene once per frame, at the loop's I/O step.
const bool kPollerRegistered = [] {
    FrameLoop::Instance().AddPoller([] {
        JavaBridge::DeliverPosted();
        return false;
    });
    return true;
}();

}  // namespace

std::string JavaValueText(const JavaValue& value) {
    struct Visitor {
        std::string operator()(std::monostate) const { return "null"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(int32_t v) const { return std::to_string(v); }
        std::string operator()(int64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const { return fmt::format("{}", v); }
        std::string operator()(const std::string& s) const { return s; }
    };
    return std::visit(Visitor{}, value);
}

void JavaBridge::Install(JavaHandler handler) {
    B().handler = std::move(handler);
}

bool JavaBridge::Available() {
    return static_cast<bool>(B().handler);
}

void JavaBridge::Post(std::string objectName, std::string method, std::string argument) {
    {
        std::lock_guard lock(B().postMutex);
        B().posted.push_back({std::move(objectName), std::move(method), std::move(argument)});
    }
    FrameLoop::Wake();  // the real-time loop delivers it now, not at its next tick
}

void JavaBridge::DeliverPosted() {
    (void)kPollerRegistered;
    std::deque<Posted> batch;
    {
        std::lock_guard lock(B().postMutex);
        batch.swap(B().posted);
    }
    // SendMessage logs unknown objects and methods and reports what a callee throws.
    for (auto& p : batch) SendMessage(p.objectName, p.method, p.argument);
}

JavaClass::JavaClass(std::string className) : className_(std::move(className)) {
    // No proxy without a Java side: the class cannot be reached at all.
    if (!JavaBridge::Available())
        throw JavaUnavailableError(fmt::format(
            "JavaClass::JavaClass(): no Java side on this platform ({}), so the class {} cannot "
            "be reached; Java classes are reachable only where a Java side is installed",
            PlatformName(Application::Platform()), className_));
}

std::string JavaClass::ToString() const {
    return "JavaClass(" + className_ + ")";
}

std::optional<std::string> JavaClass::CallStaticWith(std::string_view method,
                                                     std::vector<JavaValue> args) const {
    // Copy: the handler may install another Java side while it runs.
    JavaHandler handler = B().handler;
    if (!handler)
        throw JavaUnavailableError(fmt::format(
            "JavaClass::CallStatic(): no Java side on this platform ({}), so {}.{} cannot be "
            "called; Java classes are reachable only where a Java side is installed",
            PlatformName(Application::Platform()), className_, method));
    return handler(JavaCall{className_, std::string(method), std::move(args)});
}

}  // namespace engine
