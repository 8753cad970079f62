// Java bridge: a proxy of a Java class by name with static calls that return text, and the
// queue through which the Java side calls scene objects by name.
//
//   engine::JavaClass cls("com.vorn.Sdk.SdkBridge");
//   std::optional<std::string> answer = cls.CallStatic("callSdkInfo", 0, "", "SdkManager");
//   engine::JavaBridge::Install(fake);   // tests: a fake Java side answers the calls
//
// Only an installed Java side answers. Without one (every platform of this machine unless a
// test or a host installs one) creating a proxy, and each call, throws JavaUnavailableError, an
// orderly failure the caller can catch; errors raised by the Java side itself are JavaError. A Java
// null result is none (std::nullopt). Calls run synchronously on the calling (main) thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace engine {

// An error raised on the Java side (class or method not found, a Java exception).
class JavaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~JavaError() override;
};

// No Java side on this platform.
class JavaUnavailableError : public JavaError {
public:
    using JavaError::JavaError;
    ~JavaUnavailableError() override;
};

// One argument of a static call: null, boolean, int, long, double or string.
using JavaValue = std::variant<std::monostate, bool, int32_t, int64_t, double, std::string>;

// The text form of an argument as the Java side would print it ("null" for null).
std::string JavaValueText(const JavaValue& value);

struct JavaCall {
    std::string className;
    std::string method;
    std::vector<JavaValue> args;
};

// The Java side: answers a static call returning a string (none for a Java null) or throws
// JavaError.
using JavaHandler = std::function<std::optional<std::string>(const JavaCall& call)>;

class JavaBridge {
public:
    // Installs the Java side (replacing any earlier one); an empty handler uninstalls it.
    static void Install(JavaHandler handler);
    static void Uninstall() { Install(nullptr); }
    static bool Available();

    // The Java side's way back into the scene: calls `method` with `argument` on the object
    // named `objectName` (engine::SendMessage) at the next frame, on the main thread. Safe to
    // call from any thread.
    static void Post(std::string objectName, std::string method, std::string argument);
    // Delivers what was posted, in order (the frame loop does this once per frame).
    static void DeliverPosted();
};

// Proxy of a Java class by its fully qualified name.
class JavaClass {
public:
    // Throws JavaUnavailableError without a Java side.
    explicit JavaClass(std::string className);
    JavaClass(const JavaClass&) = delete;
    JavaClass& operator=(const JavaClass&) = delete;

    const std::string& ClassName() const { return className_; }
    // "JavaClass(<class name>)".
    std::string ToString() const;

    // Calls the static method `method` that returns a string. Throws JavaUnavailableError
    // without a Java side, JavaError when the Java side fails.
    template <class... Args>
    std::optional<std::string> CallStatic(std::string_view method, const Args&... args) const {
        return CallStaticWith(method, {ToJava(args)...});
    }
    std::optional<std::string> CallStaticWith(std::string_view method,
                                              std::vector<JavaValue> args) const;

private:
    template <class V>
    static JavaValue ToJava(const V& v) {
        if constexpr (std::is_same_v<V, std::nullptr_t>) {
            return std::monostate{};
        } else if constexpr (std::is_same_v<V, bool>) {
            return v;
        } else if constexpr (std::is_same_v<V, std::optional<std::string>>) {
            return v ? JavaValue(*v) : JavaValue(std::monostate{});
        } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
            return std::string(std::string_view(v));
        } else if constexpr (std::is_integral_v<V> && sizeof(V) <= 4) {
            return static_cast<int32_t>(v);
        } else if constexpr (std::is_integral_v<V>) {
            return static_cast<int64_t>(v);
        } else if constexpr (std::is_floating_point_v<V>) {
            return static_cast<double>(v);
        } else {
            static_assert(sizeof(V) == 0, "JavaClass: no Java type for this argument");
        }
    }

    std::string className_;
};

}  // namespace engine
