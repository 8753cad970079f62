// Reading server answers into records: the answer object check, member lookup (exact name
// first, then without regard to case) and the conversion trait that BaseRequest uses for `data`.
//
//   nlohmann::json answer = jsonread::ParseAnswerObject(plainText);
//   jsonread::Field(answer, "code", code);          // absent or null: `code` keeps its default
//   struct Rec { int id = 0; void ReadJson(const nlohmann::json& j) { jsonread::Field(j, "id", id);
//   } };
//
// A record implements `void ReadJson(const nlohmann::json& object)`. Plain values (integers,
// floating-point numbers, flags, texts that may be none, raw JSON), arrays of them and records that
// may be none are read by jsonread::Reader. A value of the wrong kind is an error
// (std::runtime_error) naming it.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace jsonread {

// The one JSON object held by `text`; white space and NUL characters after it are ignored.
// Refuses empty text, null, any other kind of value, and nesting deeper than 256 levels.
nlohmann::json ParseAnswerObject(std::string_view text);

// The member `name` of `object`: exact match first, then the first case-insensitive match.
const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view name);

[[noreturn]] void WrongKind(std::string_view expected, const nlohmann::json& got);

template <class T>
concept Record = requires(T& t, const nlohmann::json& j) {
    t.ReadJson(j);
};

template <class T>
struct Reader;  // static void Read(const nlohmann::json& j, T& out); j is never null

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Reader<T> {
    static void Read(const nlohmann::json& j, T& out) {
        long double v;
        if (j.is_number_integer() && !j.is_number_unsigned()) {
            v = static_cast<long double>(j.get<std::int64_t>());
        } else if (j.is_number_unsigned()) {
            v = static_cast<long double>(j.get<std::uint64_t>());
        } else if (j.is_number_float()) {
            const double d = j.get<double>();
            if (!(d >= -9.2e18 && d <= 9.2e18) || d != std::trunc(d)) WrongKind("an integer", j);
            v = static_cast<long double>(d);
        } else if (j.is_string()) {
            const std::string& s = j.get_ref<const std::string&>();
            size_t used = 0;
            long long parsed = 0;
            try {
                parsed = std::stoll(s, &used);
            } catch (const std::exception&) {
                WrongKind("an integer", j);
            }
            if (used != s.size()) WrongKind("an integer", j);
            v = static_cast<long double>(parsed);
        } else {
            WrongKind("an integer", j);
        }
        if (v < static_cast<long double>(std::numeric_limits<T>::min()) ||
            v > static_cast<long double>(std::numeric_limits<T>::max())) {
            WrongKind("an integer in range", j);
        }
        out = static_cast<T>(v);
    }
};

template <class T>
requires std::is_floating_point_v<T>
struct Reader<T> {
    static void Read(const nlohmann::json& j, T& out) {
        double v = 0;
        if (j.is_number()) {
            v = j.get<double>();
        } else if (j.is_string()) {
            const std::string& s = j.get_ref<const std::string&>();
            const char* end = s.data() + s.size();
            auto [stop, ec] = std::from_chars(s.data(), end, v);
            if (s.empty() || ec != std::errc() || stop != end) WrongKind("a number", j);
        } else {
            WrongKind("a number", j);
        }
        if (!std::isfinite(v) || std::fabs(v) > static_cast<double>(std::numeric_limits<T>::max()))
            WrongKind("a number in range", j);
        out = static_cast<T>(v);
    }
};

template <>
struct Reader<bool> {
    static void Read(const nlohmann::json& j, bool& out) {
        if (j.is_boolean())
            out = j.get<bool>();
        else if (j.is_number_integer())
            out = j.get<std::int64_t>() != 0;
        else
            WrongKind("a flag", j);
    }
};

template <>
struct Reader<std::optional<std::string>> {
    static void Read(const nlohmann::json& j, std::optional<std::string>& out) {
        if (j.is_string())
            out = j.get<std::string>();
        else if (j.is_number() || j.is_boolean())
            out = j.dump();
        else
            WrongKind("a text", j);
    }
};

template <>
struct Reader<std::string> {
    static void Read(const nlohmann::json& j, std::string& out) {
        std::optional<std::string> v;
        Reader<std::optional<std::string>>::Read(j, v);
        out = std::move(*v);
    }
};

template <>
struct Reader<nlohmann::json> {
    static void Read(const nlohmann::json& j, nlohmann::json& out) { out = j; }
};

template <Record T>
struct Reader<T> {
    static void Read(const nlohmann::json& j, T& out) {
        if (!j.is_object()) WrongKind("an object", j);
        out.ReadJson(j);
    }
};

template <Record T>
struct Reader<std::optional<T>> {
    static void Read(const nlohmann::json& j, std::optional<T>& out) {
        T value{};
        Reader<T>::Read(j, value);
        out = std::move(value);
    }
};

template <class T>
struct Reader<std::vector<T>> {
    static void Read(const nlohmann::json& j, std::vector<T>& out) {
        if (!j.is_array()) WrongKind("an array", j);
        std::vector<T> items;
        items.reserve(j.size());
        for (const auto& e : j) {
            T item{};
            if (!e.is_null()) Reader<T>::Read(e, item);
            items.push_back(std::move(item));
        }
        out = std::move(items);
    }
};

template <class T>
struct Reader<std::optional<std::vector<T>>> {
    static void Read(const nlohmann::json& j, std::optional<std::vector<T>>& out) {
        std::vector<T> items;
        Reader<std::vector<T>>::Read(j, items);
        out = std::move(items);
    }
};

// Reads member `name` of `object` into `out`; an absent or null member leaves `out` unchanged.
template <class T>
void Field(const nlohmann::json& object, std::string_view name, T& out) {
    const nlohmann::json* member = FindMember(object, name);
    if (!member || member->is_null()) return;
    try {
        Reader<T>::Read(*member, out);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("member \"" + std::string(name) + "\": " + e.what());
    }
}

}  // namespace jsonread
