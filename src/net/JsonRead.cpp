#include "net/JsonRead.h"

#include <cctype>

namespace jsonread {

namespace {
constexpr int kMaxDepth = 256;

std::string KindName(const nlohmann::json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::object: return "an object";
        case nlohmann::json::value_t::array: return "an array";
        case nlohmann::json::value_t::string: return "a text";
        case nlohmann::json::value_t::boolean: return "a flag";
        default: return "the number " + j.dump();
    }
}
}  // namespace

void WrongKind(std::string_view expected, const nlohmann::json& got) {
    throw std::runtime_error("expected " + std::string(expected) + ", got " + KindName(got));
}

nlohmann::json ParseAnswerObject(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\0' || std::isspace(static_cast<unsigned char>(text[end - 1])))) {
        --end;
    }
    text = text.substr(0, end);
    size_t begin = 0;
    while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    if (begin == text.size()) throw std::runtime_error("the answer is empty");
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(
            text.begin(), text.end(),
            [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                if (depth > kMaxDepth) {
                    throw std::runtime_error("the answer nests deeper than " +
                                             std::to_string(kMaxDepth) + " levels");
                }
                return true;
            });
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(std::string("the answer is not JSON: ") + e.what());
    }
    if (value.is_null()) throw std::runtime_error("the answer is null");
    if (!value.is_object()) {
        throw std::runtime_error("the answer is " + KindName(value) + ", not an object");
    }
    return value;
}

const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    if (auto it = object.find(name); it != object.end()) return &*it;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& key = it.key();
        if (key.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < key.size() && same; ++i) {
            same = std::tolower(static_cast<unsigned char>(key[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]));
        }
        if (same) return &*it;
    }
    return nullptr;
}

}  // namespace jsonread
