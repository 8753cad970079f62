// Rect: the 2D layout of a UI object inside its parent's rect (anchors, pivot, offsets).
//
//   auto* r = obj->AddComponent<engine::Rect>();
//   r->anchorMin = {0, 0}; r->anchorMax = {1, 1};   // stretch over the parent
//   r->SetOffsetMin({0, 0}); r->SetOffsetMax({0, 0});
//   engine::Vec2 size = r->Size();                  // parent size * anchor span + sizeDelta
//
// A rect without a parent rect lays out inside a zero-sized parent, so its size is sizeDelta.
// The local scale is the object's (SceneObject::localScale).
#pragma once

#include "engine/scene/Component.h"
#include "engine/scene/Math.h"

namespace engine {

class Rect : public Component {
public:
    Vec2 anchorMin{0.5f, 0.5f};
    Vec2 anchorMax{0.5f, 0.5f};
    Vec2 pivot{0.5f, 0.5f};
    Vec2 anchoredPosition{};
    Vec2 sizeDelta{100, 100};

    // Width and height of the laid-out rect.
    Vec2 Size() const;
    float Width() const { return Size().x; }
    float Height() const { return Size().y; }

    // Offsets of the lower-left and upper-right corners from their anchors.
    Vec2 OffsetMin() const;
    Vec2 OffsetMax() const;
    void SetOffsetMin(Vec2 v);
    void SetOffsetMax(Vec2 v);
    // Stretches over the whole parent rect (anchors 0..1, offsets 0).
    void FillParent();

    Rect* ParentRect() const;

    // Fields: anchorMin, anchorMax, pivot, anchoredPosition, sizeDelta (arrays of 2 numbers).
    void ReadFields(const FieldReader& fields) override;
};

}  // namespace engine
