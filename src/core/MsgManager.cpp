#include "core/MsgManager.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace {

std::string TypeName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    return name;
}

// The failures of a walk, kept out of line so the walk itself stays small.
[[noreturn]] __attribute__((noinline, cold)) void ThrowListChanged(const std::type_info& type) {
    throw InvalidOperationError(fmt::format(
        "MsgManager::Publish(): the handler list of {} changed while the message was being "
        "delivered; the change is kept, publish again to reach the new list",
        TypeName(type)));
}

[[noreturn]] __attribute__((noinline, cold)) void ThrowEmptyHandler(const std::type_info& type,
                                                                    std::size_t index) {
    throw NullReferenceError(fmt::format(
        "MsgManager::Publish(): handler {} of {} is empty (made from no function or no object); "
        "unsubscribe it with an empty handler",
        index, TypeName(type)));
}

}  // namespace

// One entry per message type with at least one handler. An entry that loses its last handler
// while it is being walked stays until the walk ends (the walk still refers to it); it counts as
// absent meanwhile, since a publish of an empty list does nothing.
// Hidden: nothing outside the library calls it, and calls inside skip the symbol lookup.
struct __attribute__((visibility("hidden"))) MsgManager::HandlerTable {
    // A walk in progress, on the publisher's stack; walks of one type form a stack (nested
    // publishes).
    struct Walk {
        Walk* outer;
        std::size_t next;  // index of the next handler to call
        bool broken;       // the list changed: fail as soon as the running handler returns
    };

    struct Entry {
        std::vector<MsgHandlerBase> handlers;
        Walk* walks = nullptr;  // innermost walk of this type, null when none runs
        // Handlers removed while a walk runs: one of them may be the running handler, so its
        // callable stays alive until the outermost walk ends.
        std::vector<MsgHandlerBase> retired;
    };

    // type_info address -> entry (null: known to have none). A type may have several type_info
    // objects (one per module), each gets its own slot; the map below decides by name.
    struct CacheSlot {
        const std::type_info* type = nullptr;
        Entry* entry = nullptr;
    };
    static constexpr std::size_t kCacheSize = 64;

    std::unordered_map<std::type_index, Entry> entries;
    std::array<CacheSlot, kCacheSize> cache{};

    Entry* Find(const std::type_info& type) {
        CacheSlot& slot = cache[(reinterpret_cast<std::uintptr_t>(&type) >> 3) % kCacheSize];
        if (slot.type == &type) return slot.entry;
        auto it = entries.find(std::type_index(type));
        slot = {&type, it == entries.end() ? nullptr : &it->second};
        return slot.entry;
    }

    Entry& FindOrAdd(const std::type_info& type) {
        if (Entry* entry = Find(type)) return *entry;
        auto [it, added] = entries.try_emplace(std::type_index(type));
        if (added) cache.fill({});
        return it->second;
    }

    __attribute__((noinline)) void DropIfUnused(const std::type_info& type, Entry& entry) {
        if (entry.walks != nullptr) return;
        entry.retired.clear();
        if (!entry.handlers.empty()) return;
        entries.erase(std::type_index(type));
        cache.fill({});
    }

    // A change of the list that is not a once-handler's own removal.
    static void BreakWalks(Entry& entry) {
        for (Walk* walk = entry.walks; walk != nullptr; walk = walk->outer) walk->broken = true;
    }

    void Remove(const std::type_info& type, Entry& entry, std::size_t index, bool ownRemoval) {
        if (entry.walks != nullptr) entry.retired.push_back(std::move(entry.handlers[index]));
        entry.handlers.erase(entry.handlers.begin() + static_cast<std::ptrdiff_t>(index));
        if (ownRemoval) {
            // Walks past it go on with the handler that followed it; walks before it skip it.
            for (Walk* walk = entry.walks; walk != nullptr; walk = walk->outer)
                if (walk->next > index) --walk->next;
        } else {
            BreakWalks(entry);
        }
        DropIfUnused(type, entry);
    }

    void Publish(const std::type_info& type, const void* message) {
        Entry* entry = Find(type);
        if (entry == nullptr || entry->handlers.empty()) return;

        Walk walk{entry->walks, 0, false};
        entry->walks = &walk;
        struct Pop {
            HandlerTable& table;
            const std::type_info& type;
            Entry& entry;
            Walk& walk;
            ~Pop() {
                entry.walks = walk.outer;
                if (walk.outer == nullptr && (!entry.retired.empty() || entry.handlers.empty()))
                    table.DropIfUnused(type, entry);
            }
        } pop{*this, type, *entry, walk};

        for (;;) {
            if (walk.broken) ThrowListChanged(type);
            if (walk.next >= entry->handlers.size()) break;
            const std::size_t index = walk.next++;
            const MsgHandlerBase& handler = entry->handlers[index];
            if (handler.invoke_ == nullptr) ThrowEmptyHandler(type, index);
            // The handler may change the list (and move this element); the invoker reads the
            // operation bytes before it calls out, and the callable itself stays alive (retired).
            handler.invoke_(handler.object_, handler.operation_, handler.closure_.get(), message);
        }
    }
};

namespace {

// Keeps a once-subscription's callback; the wrapper handler is bound to it.
struct OnceHolder {
    const std::type_info* type;
    MsgHandlerBase callback;
};

}  // namespace

MsgManager::HandlerTable* MsgManager::_handlers = nullptr;

MsgManager::HandlerTable& MsgManager::Table() {
    if (_handlers == nullptr) _handlers = new HandlerTable();
    return *_handlers;
}

void MsgManager::SubscribeTo(const std::type_info& type, MsgHandlerBase callback) {
    HandlerTable::Entry& entry = Table().FindOrAdd(type);
    entry.handlers.push_back(std::move(callback));
    HandlerTable::BreakWalks(entry);
}

void MsgManager::UnsubscribeFrom(const std::type_info& type, const MsgHandlerBase& callback) {
    HandlerTable& table = Table();
    HandlerTable::Entry* entry = table.Find(type);
    if (entry == nullptr) return;
    auto it = std::find(entry->handlers.begin(), entry->handlers.end(), callback);
    if (it == entry->handlers.end()) return;
    table.Remove(type, *entry, static_cast<std::size_t>(it - entry->handlers.begin()), false);
}

void MsgManager::PublishTo(const std::type_info& type, const void* message) {
    if (_handlers != nullptr) _handlers->Publish(type, message);  // no table: nothing subscribed
}

void MsgManager::SubscribeOnceTo(const std::type_info& type, MsgHandlerBase callback) {
    auto holder = std::make_shared<OnceHolder>(OnceHolder{&type, std::move(callback)});
    MsgHandlerBase wrapper;
    wrapper.invoke_ = &MsgManager::InvokeOnce;
    wrapper.object_ = holder.get();
    wrapper.closure_ = std::move(holder);
    SubscribeTo(type, std::move(wrapper));
}

void MsgManager::InvokeOnce(void* object, const void*, void*, const void* message) {
    auto* holder = static_cast<OnceHolder*>(object);
    const MsgHandlerBase& callback = holder->callback;
    if (callback.invoke_ == nullptr) {
        throw NullReferenceError(fmt::format(
            "MsgManager::Publish(): the once-handler of {} wraps an empty handler; it stays "
            "subscribed and fails every publish",
            TypeName(*holder->type)));
    }
    callback.invoke_(callback.object_, callback.operation_, callback.closure_.get(), message);

    // Delivered: remove the wrapper (same holder, same operation). A publish from inside the
    // callback may have removed it already.
    HandlerTable& table = Table();
    HandlerTable::Entry* entry = table.Find(*holder->type);
    if (entry == nullptr) return;
    auto it = std::find_if(entry->handlers.begin(), entry->handlers.end(),
                           [holder](const MsgHandlerBase& h) {
                               return h.invoke_ == &MsgManager::InvokeOnce && h.object_ == holder;
                           });
    if (it == entry->handlers.end()) return;
    table.Remove(*holder->type, *entry, static_cast<std::size_t>(it - entry->handlers.begin()),
                 true);
}
