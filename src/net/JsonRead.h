// Reading server answers into records: the answer object check, member lookup (exact name
// first, then without regard to case) and the conversion trait that BaseRequest uses for `data`.
//
//   nlohmann::json answer = jsonread::ParseAnswerObject(plainText);
//   jsonread::Field(answer, "code", code);          // absent or null: `code` keeps its default
//   struct Rec { int id = 0; void ReadJson(const nlohmann::json& j) { jsonread::Field(j, "id", id); } };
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

// Outside text may nest containers (objects, arrays) this deep and no deeper: the values are
// later copied, compared and written out recursively.
inline constexpr int kMaxDepth = 256;

// `text` as one JSON value; every object keeps its keys in the order received (a key given
// twice keeps its first place and its last value), built in time linear in the text. Throws
// std::runtime_error for text that is not one JSON value; text that nests deeper than kMaxDepth
// is refused with an error line in the log naming `source` (who sent it).
nlohmann::ordered_json ParseText(std::string_view text, std::string_view source);

// The one JSON object held by `text`; white space and NUL characters after it are ignored.
// Refuses empty text, null, any other kind of value, and nesting deeper than kMaxDepth.
nlohmann::ordered_json ParseAnswerObject(std::string_view text);

// The member `name` of `object`: exact match first, then the first case-insensitive match.
template <class J>
const J* FindMember(const J& object, std::string_view name);

template <class J>
[[noreturn]] void WrongKind(std::string_view expected, const J& got);

template <class T>
concept Record = requires(T& t, const nlohmann::ordered_json& j) {
    t.ReadJson(j);
};

template <class T>
struct Reader;  // template <class J> static void Read(const J& j, T& out); j is never null

template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Reader<T> {
    template <class J>
    static void Read(const J& j, T& out) {
        long double v;
        if (j.is_number_integer() && !j.is_number_unsigned()) {
            v = static_cast<long double>(j.template get<std::int64_t>());
        } else if (j.is_number_unsigned()) {
            v = static_cast<long double>(j.template get<std::uint64_t>());
        } else if (j.is_number_float()) {
            const double d = j.template get<double>();
            if (!(d >= -9.2e18 && d <= 9.2e18) || d != std::trunc(d)) WrongKind("an integer", j);
            v = static_cast<long double>(d);
        } else if (j.is_string()) {
            const std::string& s = j.template get_ref<const std::string&>();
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
    template <class J>
    static void Read(const J& j, T& out) {
        double v = 0;
        if (j.is_number()) {
            v = j.template get<double>();
        } else if (j.is_string()) {
            const std::string& s = j.template get_ref<const std::string&>();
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
    template <class J>
    static void Read(const J& j, bool& out) {
        if (j.is_boolean())
            out = j.template get<bool>();
        else if (j.is_number_integer())
            out = j.template get<std::int64_t>() != 0;
        else
            WrongKind("a flag", j);
    }
};

template <>
struct Reader<std::optional<std::string>> {
    template <class J>
    static void Read(const J& j, std::optional<std::string>& out) {
        if (j.is_string())
            out = j.template get<std::string>();
        else if (j.is_number() || j.is_boolean())
            out = j.dump();
        else
            WrongKind("a text", j);
    }
};

template <>
struct Reader<std::string> {
    template <class J>
    static void Read(const J& j, std::string& out) {
        std::optional<std::string> v;
        Reader<std::optional<std::string>>::Read(j, v);
        out = std::move(*v);
    }
};

// Raw JSON: the value as it came (converted when the JSON types differ).
template <class R>
requires nlohmann::detail::is_basic_json<R>::value struct Reader<R> {
    template <class J>
    static void Read(const J& j, R& out) {
        out = R(j);
    }
};

template <Record T>
struct Reader<T> {
    template <class J>
    static void Read(const J& j, T& out) {
        if (!j.is_object()) WrongKind("an object", j);
        out.ReadJson(j);
    }
};

template <Record T>
struct Reader<std::optional<T>> {
    template <class J>
    static void Read(const J& j, std::optional<T>& out) {
        T value{};
        Reader<T>::Read(j, value);
        out = std::move(value);
    }
};

// A null entry gives T{}; for an entry that may be none (std::optional<Record>) that is none.
template <class T>
struct Reader<std::vector<T>> {
    template <class J>
    static void Read(const J& j, std::vector<T>& out) {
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
    template <class J>
    static void Read(const J& j, std::optional<std::vector<T>>& out) {
        std::vector<T> items;
        Reader<std::vector<T>>::Read(j, items);
        out = std::move(items);
    }
};

// Reads member `name` of `object` into `out`; an absent or null member leaves `out` unchanged.
template <class J, class T>
void Field(const J& object, std::string_view name, T& out) {
    const J* member = FindMember(object, name);
    if (!member || member->is_null()) return;
    try {
        Reader<T>::Read(*member, out);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("member \"" + std::string(name) + "\": " + e.what());
    }
}

}  // namespace jsonread
