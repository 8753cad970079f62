// World rotation of a scene object as Euler angles, and setting a rect's laid-out size.
//
//   engine::SetWorldEulerAngles(*camera->Object(), {0, 0, 90});   // roll about the view axis
//   engine::Vec3 r = engine::WorldEulerAngles(*camera->Object());  // {0, 0, 90}
//   engine::SetRectSize(*rect, {2340, 1317});                       // rect->Size() == {2340, 1317}
//
// Euler angles are degrees, applied about z, then x, then y (the rotation is Ry * Rx * Rz).
// The world rotation composes the local rotations of the object and all its parents:
//  - every parent without rotation: the world angles are the object's local angles, exactly;
//  - the object and its parents rotated about z only: the z angles add up, exactly;
//  - otherwise the rotations are multiplied as matrices and the result is read back as angles
//    in [0, 360) (x in [-90, 90] or its equivalent), accurate to float precision.
// Setting the world rotation picks the local angles that give it, with the same three cases.
#pragma once

#include "engine/scene/Math.h"

namespace engine {

class SceneObject;
class Rect;

Vec3 WorldEulerAngles(const SceneObject& obj);
void SetWorldEulerAngles(SceneObject& obj, Vec3 angles);

// Sets sizeDelta so that the rect's laid-out size (Rect::Size) becomes `size` with its current
// anchors and parent.
void SetRectSize(Rect& rect, Vec2 size);

}  // namespace engine
