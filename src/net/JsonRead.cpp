/*
 * Parses JSON from outside into ordered values and looks up their members, with errors worded so
 * that callers can prefix their own context. ParseAnswerObject trims and checks an answer around
 * ParseText, which feeds parser events to OrderedBuilder. The builder keeps a stack of open
 * containers and stops the parse at the depth limit, before any deeper value is built. FindMember
 * and WrongKind serve the Reader templates of the header, for both JSON types.
 */
#include "net/JsonRead.h"

#include <fmt/format.h>

#include <cctype>
#include <cstddef>
#include <unordered_map>
#include <utility>

#include "core/DebugHelper.h"

namespace jsonread {

namespace {

using Ordered = nlohmann::ordered_json;

// Describes a value for an error message. Only numbers are quoted, as in "the number 1.5"; other
// kinds are merely named, which keeps long or private texts out of the message.
template <class J>
std::string KindName(const J& j) {
    switch (j.type()) {
        case J::value_t::null:
            return "null";
        case J::value_t::object:
            return "an object";
        case J::value_t::array:
            return "an array";
        case J::value_t::string:
            return "a text";
        case J::value_t::boolean:
            return "a flag";
        default:
            return "the number " + j.dump();
    }
}

// Builds an ordered_json from parser events. Keys go straight to the end of their object, with
// a hash index per open object to find a repeated key; the library's own ordered builder looks
// every key up linearly, which makes an object of n keys cost n² (seconds for 50,000 keys).
class OrderedBuilder {
public:
    using number_integer_t = Ordered::number_integer_t;
    using number_unsigned_t = Ordered::number_unsigned_t;
    using number_float_t = Ordered::number_float_t;
    using string_t = Ordered::string_t;
    using binary_t = Ordered::binary_t;

    // Complete only when sax_parse returned true; after a refusal it holds whatever was built up
    // to that point.
    Ordered root;
    std::string error;  // why the text was refused
    bool tooDeep = false;

    bool null() { return Place(nullptr); }
    bool boolean(bool v) { return Place(v); }
    bool number_integer(number_integer_t v) { return Place(v); }
    bool number_unsigned(number_unsigned_t v) { return Place(v); }
    bool number_float(number_float_t v, const string_t&) { return Place(v); }
    bool string(string_t& v) { return Place(std::move(v)); }
    bool binary(binary_t& v) { return Place(Ordered::binary(std::move(v))); }

    bool start_object(std::size_t) { return Open(Ordered::object()); }
    bool start_array(std::size_t) { return Open(Ordered::array()); }
    bool end_object() {
        // Both stacks shrink together, since key() takes the back of each to mean the same
        // container.
        open_.pop_back();
        keys_.pop_back();
        return true;
    }
    bool end_array() {
        open_.pop_back();
        keys_.pop_back();
        return true;
    }

    // The index maps a key to its position, which stays right because members are only appended.
    // For {"a":1,"b":2,"a":3} the second "a" finds position 0, so the result is {"a":3,"b":2}.
    // try_emplace copies the key, which leaves it free to be moved into the object afterwards.
    bool key(string_t& k) {
        auto& object = open_.back()->get_ref<Ordered::object_t&>();
        auto [at, added] = keys_.back().try_emplace(k, object.size());
        if (added) {
            object.emplace_back(std::move(k), nullptr);
            pending_ = &object.back().second;
        } else {
            // The last value wins, in the first place.
            pending_ = &(object.begin() + static_cast<std::ptrdiff_t>(at->second))->second;
        }
        return true;
    }

    // Returning false ends the parse; the message is kept here because ParseText throws it later.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error = e.what();
        return false;
    }

private:
    // Where the next value goes: the root, the end of the open array, or the pending key.
    Ordered* Slot() {
        // A nested object overwrites pending_ with its own keys. That does no harm: once it
        // closes, the next event in the outer object is a key or its end, never a value.
        if (open_.empty()) return &root;
        Ordered& top = *open_.back();
        if (top.is_array()) {
            auto& items = top.get_ref<Ordered::array_t&>();
            // A null is appended first and then overwritten through the returned pointer, so
            // scalars and containers take the same path.
            items.emplace_back();
            return &items.back();
        }
        return pending_;
    }

    template <class V>
    bool Place(V&& value) {
        *Slot() = Ordered(std::forward<V>(value));
        return true;
    }

    bool Open(Ordered container) {
        // The check runs before the push: with 256 containers open, the next one is refused, while
        // scalars at that depth still pass.
        if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) {
            tooDeep = true;
            error = fmt::format("it nests deeper than {} levels", kMaxDepth);
            return false;
        }
        // Assigning replaces whatever the slot held, so a repeated key with two arrays keeps the
        // second and does not merge them.
        Ordered* slot = Slot();
        *slot = std::move(container);
        open_.push_back(slot);  // stays valid: nothing is added to its parent while it is open
        keys_.emplace_back();
        return true;
    }

    // Pointers into the tree under root, outermost container first; nothing is owned here.
    std::vector<Ordered*> open_;
    // One entry per open container, arrays included, whose map simply stays empty.
    std::vector<std::unordered_map<std::string, std::size_t>> keys_;
    Ordered* pending_ = nullptr;
};

}  // namespace

// jsonread::Field puts the member name in front, giving for instance: member "code": expected an
// integer, got the number 1.5.
template <class J>
void WrongKind(std::string_view expected, const J& got) {
    throw std::runtime_error("expected " + std::string(expected) + ", got " + KindName(got));
}
// The template body lives in this file, so another JSON type needs its own instantiation here to
// link.
template void WrongKind(std::string_view, const nlohmann::json&);
template void WrongKind(std::string_view, const nlohmann::ordered_json&);

Ordered ParseText(std::string_view text, std::string_view source) {
    OrderedBuilder builder;
    const bool ok = Ordered::sax_parse(text.begin(), text.end(), &builder);
    if (ok) return std::move(builder.root);
    // Only the depth refusal is logged; a syntax error reaches the caller through the exception
    // alone.
    if (builder.tooDeep) {
        DebugHelper::LogError(
            fmt::format("{}: refused a JSON text of {} bytes that nests deeper than {} levels",
                        source, text.size(), kMaxDepth));
    }
    throw std::runtime_error(builder.error);
}

Ordered ParseAnswerObject(std::string_view text) {
    size_t end = text.size();
    // The cast matters: std::isspace is undefined for negative char values, which bytes of UTF-8
    // text can be.
    while (end > 0 &&
           (text[end - 1] == '\0' || std::isspace(static_cast<unsigned char>(text[end - 1])))) {
        --end;
    }
    text = text.substr(0, end);
    size_t begin = 0;
    while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    // begin serves this check only; leading white space stays in the text and is left to the
    // parser.
    if (begin == text.size()) throw std::runtime_error("the answer is empty");
    Ordered value;
    try {
        value = ParseText(text, "BaseRequest::Post()");
    } catch (const std::runtime_error& e) {
        const std::string why = e.what();
        // The prefix ties this to the wording in OrderedBuilder::Open. Cutting the three
        // characters of "it " gives "the answer nests deeper than 256 levels", so change both
        // places together.
        throw std::runtime_error(why.starts_with("it nests") ? "the answer " + why.substr(3)
                                                             : "the answer is not JSON: " + why);
    }
    if (value.is_null()) throw std::runtime_error("the answer is null");
    if (!value.is_object()) {
        throw std::runtime_error("the answer is " + KindName(value) + ", not an object");
    }
    return value;
}

// The result points into object and is valid only as long as that is alive and unmodified. A null
// member is still returned, and only a missing one gives nullptr. With {"Code":0,"code":1}, the
// name "code" finds 1, because the exact match is tried before the scan.
template <class J>
const J* FindMember(const J& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    if (auto it = object.find(name); it != object.end()) return &*it;
    // The first match follows the iteration order: as received for ordered_json, sorted by key for
    // json.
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
template const nlohmann::json* FindMember(const nlohmann::json&, std::string_view);
template const nlohmann::ordered_json* FindMember(const nlohmann::ordered_json&, std::string_view);

}  // namespace jsonread
