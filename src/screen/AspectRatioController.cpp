/*
 * Resizes a list of background rects whenever the rect of the owning object changes size.
 * ReadFields fills the list from the stored settings, Start caches the object's rect, and
 * FixedUpdate compares its size with the last one fitted and passes each item's sides through
 * FitSize. Set changes an item's proportion without starting a fit. Pointers to rects are looked
 * up among the scene's components before use, because their objects can be destroyed while this
 * component still holds them.
 */
#include "screen/AspectRatioController.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/Errors.h"
#include "engine/log/Log.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Template.h"
#include "engine/screen/Transform.h"
#include "engine/ui/Rect.h"

ENGINE_REGISTER_COMPONENT(AspectRatioController)

namespace {

// Compares addresses and does not dereference `c`, so it can be asked about a component that has
// already been destroyed.
bool HasComponent(const engine::SceneObject& obj, const engine::Component* c) {
    auto parts = obj.Components();
    return std::find(parts.begin(), parts.end(), c) != parts.end();
}

// Whether `c` is still a component of some object of the scene (a destroyed item rect is not).
bool InScene(const engine::SceneObject& obj, const engine::Component* c) {
    if (HasComponent(obj, c)) return true;
    for (const engine::SceneObject* child : obj.Children())
        if (InScene(*child, c)) return true;
    return false;
}

// Searches depth first from each root, so the cost grows with the scene; FixedUpdate reaches it
// only when the size has changed.
bool InScene(const engine::Component* c) {
    for (const engine::SceneObject* root : engine::SceneObject::Roots())
        if (InScene(*root, c)) return true;
    return false;
}

// The two results part later: the 0 of a missing key ends in a logged error in FixedUpdate, while
// NaN makes FitSize return false and the item is skipped silently.
float NumberOrNaN(const engine::FieldReader& f, const char* key) {
    const nlohmann::json* v = f.Raw(key);
    if (!v) return 0;
    return v->is_number() ? v->get<float>() : std::numeric_limits<float>::quiet_NaN();
}

// New size of an item of proportion w : h covering a rect of aW x aH.
bool FitSize(float w, float h, float aW, float aH, engine::Vec2& out) {
    // Equal sides give a square on the rect's longer side: 1 : 1 in 800 x 600 becomes 800 x 800.
    if (w == h) {
        out = aW > aH ? engine::Vec2{aW, aW} : engine::Vec2{aH, aH};
    } else if (w > h) {
        if (aW / aH >= w / h && h * (aW / w) > aH)
            out = {aW, aW};
        else
            out = {w * (aH / h), aH};
    } else if (w < h) {
        if (aW / aH <= w / h && w * (aH / h) > aW)
            out = {aH, aH};
        else
            out = {aW, h * (aW / w)};
    } else {
        // NaN makes all three comparisons above false, so `out` stays unset and the caller must
        // not use it.
        return false;  // not a number
    }
    return true;
}

}  // namespace

void AspectRatioController::Start() {
    rectTransform = Object()->GetComponent<engine::Rect>();
}

void AspectRatioController::FixedUpdate() {
    if (!bgItems || bgItems->empty()) return;
    // Tested on every step because the rect may be removed after Start. The return comes before
    // the size is stored, so the error repeats until a rect is there and the fit still happens
    // then.
    if (!rectTransform || !HasComponent(*Object(), rectTransform)) {
        engine::Log::Error(fmt::format(
            "AspectRatioController::FixedUpdate(): the object '{}' has no Rect; add one to fit "
            "its background items",
            Object()->Name()));
        return;
    }
    const engine::Vec2 size = rectTransform->Size();
    const float aW = size.x, aH = size.y;
    // The stored size starts at 0 x 0, so the first step with any other size performs the initial
    // fit.
    if (aW == aspectRatioWidth && aH == aspectRatioHeight) return;
    // Stored before the loop, so a faulty item is logged once per size change and not on every
    // physics step.
    aspectRatioWidth = aW;
    aspectRatioHeight = aH;
    for (size_t i = 0; i < bgItems->size(); ++i) {
        const auto& item = (*bgItems)[i];
        // InScene must come before SetRectSize, which dereferences the pointer.
        if (!item || !item->ItemPrefab || !InScene(item->ItemPrefab)) {
            engine::Log::Error(fmt::format(
                "AspectRatioController::FixedUpdate(): background item {} of '{}' {}; the items "
                "after it are fitted at the next change of the rect's size",
                i, Object()->Name(), !item ? "is empty" : "has no ItemPrefab rect"));
            return;
        }
        engine::Vec2 fitted;
        if (!FitSize(item->Width, item->Height, aW, aH, fitted)) continue;
        // A zero (or missing) side has no proportion: the quotients would give an infinite
        // size and NaN positions to the item's children.
        if (item->Width == 0 || item->Height == 0 || !std::isfinite(fitted.x) ||
            !std::isfinite(fitted.y)) {
            // The zero test is needed beside the finite test: sides of 0 x 0 count as equal in
            // FitSize and would give a finite square, whereas 16 x 0 gives an infinite width.
            engine::Log::Error(fmt::format(
                "AspectRatioController::FixedUpdate(): background item {} of '{}' has the sides "
                "{} x {}, which give no finite size; it is left as it is (give it a Width and a "
                "Height that are not 0)",
                i, Object()->Name(), item->Width, item->Height));
            continue;
        }
        engine::SetRectSize(*item->ItemPrefab, fitted);
    }
}

void AspectRatioController::Set(int index, float oX, float oY) {
    if (!bgItems)
        throw NullReferenceError(
            fmt::format("AspectRatioController::Set(): the object '{}' has no background item list",
                        Object() ? Object()->Name() : std::string("?")));
    // Must precede the cast below, which would turn -1 into a huge index and make the call return
    // quietly instead of throwing.
    if (index < 0)
        throw std::out_of_range(
            fmt::format("AspectRatioController::Set(): index {} is negative", index));
    if (static_cast<size_t>(index) >= bgItems->size()) return;
    auto& item = (*bgItems)[static_cast<size_t>(index)];
    if (!item)
        throw NullReferenceError(
            fmt::format("AspectRatioController::Set(): background item {} is empty", index));
    item->Width = oX;
    item->Height = oY;
}

void AspectRatioController::ReadFields(const engine::FieldReader& fields) {
    const nlohmann::json* list = fields.Raw("bgItems");
    if (!list || list->is_null()) {
        // No list differs from an empty one: Set throws without a list, but returns quietly for
        // index 0 of an empty list.
        bgItems.reset();
        return;
    }
    if (!list->is_array()) {
        engine::Log::Error(fmt::format(
            "AspectRatioController::ReadFields(): \"bgItems\" must be an array of items, got {}; "
            "no items (fix the template)",
            list->type_name()));
        bgItems.reset();
        return;
    }
    bgItems.emplace();
    for (const nlohmann::json& entry : *list) {
        if (!entry.is_object()) {
            // Keeps the entry's place, so the indexes taken by Set match the positions in the
            // template.
            bgItems->emplace_back();  // an empty item
            continue;
        }
        engine::FieldReader item = fields.Nested(entry);
        bgItems->push_back(BGItems{NumberOrNaN(item, "Width"), NumberOrNaN(item, "Height"),
                                   item.Ref<engine::Rect>("ItemPrefab")});
    }
}
