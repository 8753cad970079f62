// Logging facade: every log line of the launcher and of the downloaded game code goes through
// here. While DebugHelper::IsDebug is on, each operation hands its text unchanged to the engine
// logger at its level; while it is off, nothing is converted, formatted or written.
//
//   DebugHelper::Log("Check Update.");
//   DebugHelper::LogErrorFormat(">>>>>>> {0} files, {1} bytes", count, bytes);
//   DebugHelper::LogObject(BaseInfo::Data());   // compact JSON
//
// Text form of a value (DebugHelper::ToText, also used for the arguments of the format
// operations): texts as they are; bool as "True"/"False"; a none (empty optional, null char
// pointer, nullptr) as "null"; a set optional as its value; JSON as compact JSON text; a play mode
// as its name; other enums, char-sized integers and numbers as decimal numbers (floats in their
// shortest round-trip form); exceptions as what(); anything else {fmt} or operator<< can print.
//
// Format operations take numbered placeholders {0}, {1}, ... ({{ and }} for braces; {fmt} format
// specs such as {0:.2f} work on numbers). A format text that does not fit its arguments never
// throws: the format text is logged as it is, followed by " (format error: <reason>)".
#pragma once

#include <fmt/format.h>

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/log/Log.h"
#include "engine/packages/PlayMode.h"

class DebugHelper {
public:
    // Global switch of the facade; on from the start (the library's load) until someone turns it
    // off. One instance process-wide, defined in DebugHelper.cpp.
    static bool IsDebug;

    template <class V>
    static void Log(const V& msg) {
        WriteValue(engine::LogLevel::Info, msg);
    }
    template <class V>
    static void LogWarning(const V& msg) {
        WriteValue(engine::LogLevel::Warning, msg);
    }
    template <class V>
    static void LogError(const V& msg) {
        WriteValue(engine::LogLevel::Error, msg);
    }

    template <class... Args>
    static void LogFormat(std::string_view msg, const Args&... args) {
        WriteFormat(engine::LogLevel::Info, msg, args...);
    }
    template <class... Args>
    static void LogWarningFormat(std::string_view msg, const Args&... args) {
        WriteFormat(engine::LogLevel::Warning, msg, args...);
    }
    template <class... Args>
    static void LogErrorFormat(std::string_view content, const Args&... args) {
        WriteFormat(engine::LogLevel::Error, content, args...);
    }

    template <class V>
    static void LogObject(const V& msg) {
        WriteValue(engine::LogLevel::Info, msg);
    }
    template <class V>
    static void LogWarningObject(const V& msg) {
        WriteValue(engine::LogLevel::Warning, msg);
    }
    template <class V>
    static void LogErrorObject(const V& msg) {
        WriteValue(engine::LogLevel::Error, msg);
    }

    // The text form of a value, as the operations above log it (rules at the top of this file).
    template <class V>
    static std::string ToText(const V& value);

private:
    template <class V>
    struct IsOptional : std::false_type {};
    template <class V>
    struct IsOptional<std::optional<V>> : std::true_type {};

    // Arguments that {fmt} would print differently from ToText (or not at all) are converted
    // first; everything else goes to {fmt} unchanged so its format specs apply.
    template <class V>
    struct NotFormattable : std::bool_constant<!fmt::is_formattable<V>::value> {};
    template <class V>
    static constexpr bool FormatsAsText =
        std::disjunction_v<std::is_same<V, bool>, IsOptional<V>, nlohmann::detail::is_basic_json<V>,
                           std::is_enum<V>, std::is_same<V, signed char>,
                           std::is_same<V, unsigned char>, std::is_same<V, const char*>,
                           std::is_same<V, char*>, std::is_same<V, std::nullptr_t>,
                           std::is_base_of<std::exception, V>, NotFormattable<V>>;

    template <class V>
    static decltype(auto) FormatArg(const V& value) {
        if constexpr (FormatsAsText<V>) {
            return ToText(value);
        } else {
            return (value);
        }
    }

    template <class V>
    static void WriteValue(engine::LogLevel level, const V& msg) {
        if (!IsDebug) return;
        if constexpr (nlohmann::detail::is_basic_json<V>::value || std::is_pointer_v<V>) {
            Write(level, ToText(msg));
        } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
            Write(level, std::string_view(msg));  // texts go out without a copy
        } else {
            Write(level, ToText(msg));
        }
    }

    template <class... Args>
    static void WriteFormat(engine::LogLevel level, std::string_view format, const Args&... args) {
        if (!IsDebug) return;
        std::string text;
        try {
            text = fmt::format(fmt::runtime(format), FormatArg(args)...);
        } catch (const fmt::format_error& e) {
            text = FormatFailure(format, e.what());
        }
        Write(level, text);
    }

    static void Write(engine::LogLevel level, std::string_view text);
    static std::string FormatFailure(std::string_view format, const char* reason);
};

template <class V>
std::string DebugHelper::ToText(const V& value) {
    if constexpr (nlohmann::detail::is_basic_json<V>::value) {
        return value.dump();
    } else if constexpr (IsOptional<V>::value) {
        return value ? ToText(*value) : std::string("null");
    } else if constexpr (std::is_same_v<V, std::nullptr_t>) {
        return "null";
    } else if constexpr (std::is_same_v<V, const char*> || std::is_same_v<V, char*>) {
        return value ? std::string(value) : std::string("null");
    } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
        return std::string(std::string_view(value));
    } else if constexpr (std::is_same_v<V, bool>) {
        return value ? "True" : "False";
    } else if constexpr (std::is_same_v<V, engine::packages::PlayMode>) {
        return engine::packages::PlayModeName(value);
    } else if constexpr (std::is_enum_v<V>) {
        return ToText(static_cast<std::underlying_type_t<V>>(value));
    } else if constexpr (std::is_same_v<V, char>) {
        return std::string(1, value);
    } else if constexpr (std::is_same_v<V, signed char> || std::is_same_v<V, unsigned char>) {
        return std::to_string(static_cast<int>(value));
    } else if constexpr (std::is_arithmetic_v<V>) {
        return fmt::format("{}", value);
    } else if constexpr (std::is_base_of_v<std::exception, V>) {
        return value.what();
    } else if constexpr (fmt::is_formattable<V>::value) {
        return fmt::format("{}", value);
    } else if constexpr (requires(std::ostream & os) { os << value; }) {
        std::ostringstream out;
        out << value;
        return out.str();
    } else {
        static_assert(sizeof(V) == 0, "DebugHelper: no text form for this type");
    }
}
