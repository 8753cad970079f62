/*
 * Keeps the click listeners in the order they were added and runs them when a press gets past the
 * button's state checks.
 */
#include "engine/ui/Button.h"

#include <algorithm>

#include "engine/scene/Template.h"

namespace engine {

ENGINE_REGISTER_COMPONENT(Button)

Button::ListenerId Button::AddListener(std::function<void()> listener) {
    ListenerId id = nextId_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void Button::RemoveListener(ListenerId id) {
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

bool Button::Press() {
    if (!interactable || !IsActiveAndEnabled()) return false;
    // Walks a copy, because a listener that adds or removes listeners would otherwise invalidate
    // this loop.
    auto copy = listeners_;
    for (auto& [id, fn] : copy)
        if (fn) fn();
    return true;
}

void Button::ReadFields(const FieldReader& fields) {
    interactable = fields.Bool("interactable", interactable);
}

}  // namespace engine
