// Button: a UI button with click listeners.
//
//   auto* b = obj->AddComponent<engine::Button>();
//   auto id = b->AddListener([] { engine::Log::Info("clicked"); });
//   b->Press();                        // what a click does: runs the listeners in order
//   b->RemoveListener(id);
//
// A press reaches the listeners only while the button can be clicked: interactable, enabled and
// its object active in the hierarchy (a hidden button cannot be clicked). Listeners may add or
// remove listeners; such changes apply from the next press. A listener's failure reaches the
// caller of Press and skips the later listeners.
// Template field: "interactable" (bool, default true).
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "engine/scene/Component.h"

namespace engine {

class Button : public Component {
public:
    using ListenerId = uint64_t;

    bool interactable = true;

    ListenerId AddListener(std::function<void()> listener);
    void RemoveListener(ListenerId id);
    void RemoveAllListeners() { listeners_.clear(); }
    size_t ListenerCount() const { return listeners_.size(); }

    // Returns whether the press reached the listeners.
    bool Press();

    void ReadFields(const FieldReader& fields) override;

private:
    ListenerId nextId_ = 1;
    std::vector<std::pair<ListenerId, std::function<void()>>> listeners_;
};

}  // namespace engine
