/*
 * Computes a rect's size from its chain of parents and converts between the stored fields and
 * corner offsets. Sizes are worked out anew on each call, so a change to a parent shows at once.
 */
#include "engine/ui/Rect.h"

#include "engine/scene/SceneObject.h"
#include "engine/scene/Template.h"

namespace engine {

ENGINE_REGISTER_COMPONENT(Rect)

Rect* Rect::ParentRect() const {
    SceneObject* p = Object() ? Object()->Parent() : nullptr;
    return p ? p->GetComponent<Rect>() : nullptr;
}

Vec2 Rect::Size() const {
    Vec2 parent{};
    // Recurses upwards until an object whose direct parent has no rect.
    if (Rect* pr = ParentRect()) parent = pr->Size();
    // With a parent 200 wide, anchors 0.25 to 0.75 and a sizeDelta of 10, the width is 200 * 0.5 +
    // 10 = 110.
    return {parent.x * (anchorMax.x - anchorMin.x) + sizeDelta.x,
            parent.y * (anchorMax.y - anchorMin.y) + sizeDelta.y};
}

Vec2 Rect::OffsetMin() const {
    return {anchoredPosition.x - sizeDelta.x * pivot.x, anchoredPosition.y - sizeDelta.y * pivot.y};
}

Vec2 Rect::OffsetMax() const {
    return {anchoredPosition.x + sizeDelta.x * (1 - pivot.x),
            anchoredPosition.y + sizeDelta.y * (1 - pivot.y)};
}

void Rect::SetOffsetMin(Vec2 v) {
    // Read before sizeDelta changes, since the corner that must stay put is derived from it.
    Vec2 max = OffsetMax();
    sizeDelta = {max.x - v.x, max.y - v.y};
    anchoredPosition = {v.x + sizeDelta.x * pivot.x, v.y + sizeDelta.y * pivot.y};
}

void Rect::SetOffsetMax(Vec2 v) {
    Vec2 min = OffsetMin();
    sizeDelta = {v.x - min.x, v.y - min.y};
    anchoredPosition = {min.x + sizeDelta.x * pivot.x, min.y + sizeDelta.y * pivot.y};
}

void Rect::FillParent() {
    anchorMin = {0, 0};
    anchorMax = {1, 1};
    SetOffsetMin({0, 0});
    SetOffsetMax({0, 0});
}

void Rect::ReadFields(const FieldReader& f) {
    anchorMin = f.Vector2("anchorMin", anchorMin);
    anchorMax = f.Vector2("anchorMax", anchorMax);
    pivot = f.Vector2("pivot", pivot);
    anchoredPosition = f.Vector2("anchoredPosition", anchoredPosition);
    sizeDelta = f.Vector2("sizeDelta", sizeDelta);
}

}  // namespace engine
