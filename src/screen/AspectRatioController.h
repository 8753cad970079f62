// AspectRatioController: keeps background items sized to cover the rect of its object. Every
// physics step it compares the rect's size with the size of its last fit; when it changed, each
// item's rect is resized from the item's own width-to-height proportion so that it covers the
// rect. The items are a stored setting of the scene or template:
//
//   {"type": "AspectRatioController",
//    "fields": {"bgItems": [{"Width": 16, "Height": 9, "ItemPrefab": {"ref": "Bg", "component": "Rect"}}]}}
//
// In "bgItems" a null entry is an empty item; a "Width" or "Height" that is not a JSON number
// is not a number (such an item is left unchanged); a missing one is 0.
#pragma once

#include <optional>
#include <vector>

#include "engine/scene/Component.h"

namespace engine {
class Rect;
}

class AspectRatioController : public engine::Component {
public:
    struct BGItems {
        float Width = 0;
        float Height = 0;
        engine::Rect* ItemPrefab = nullptr;
    };

    // Gives item `index` the proportion oX : oY; takes effect at the next change of the rect's
    // size. An index at or beyond the number of items changes nothing. Throws std::out_of_range
    // for a negative index and NullReferenceError without an item list or for an empty item.
    void Set(int index, float oX, float oY);

    // Fields: bgItems (see the top of this file).
    void ReadFields(const engine::FieldReader& fields) override;

protected:
    void Start() override;
    void FixedUpdate() override;

private:
    float aspectRatioWidth = 0;
    float aspectRatioHeight = 0;
    engine::Rect* rectTransform = nullptr;
    std::optional<std::vector<std::optional<BGItems>>> bgItems;
};
