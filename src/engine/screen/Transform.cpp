/*
 * Converts between local and world Euler angles by first classifying the rotations of the parent
 * chain. Simple chains are handled by copying or adding angles, which avoids matrix rounding; the
 * rest go through 3x3 matrices and back. Sizing a rect works separately, by solving for the
 * sizeDelta that its anchors and parent size require.
 */
#include "engine/screen/Transform.h"

#include <cmath>
#include <numbers>

#include "engine/scene/SceneObject.h"
#include "engine/ui/Rect.h"

namespace engine {

namespace {

struct Mat3 {
    double m[3][3];
};

Mat3 Mul(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

Mat3 Transposed(const Mat3& a) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[j][i];
    return r;
}

constexpr double kDegToRad = std::numbers::pi / 180.0;

// Ry * Rx * Rz.
Mat3 FromEuler(Vec3 e) {
    double cx = std::cos(e.x * kDegToRad), sx = std::sin(e.x * kDegToRad);
    double cy = std::cos(e.y * kDegToRad), sy = std::sin(e.y * kDegToRad);
    double cz = std::cos(e.z * kDegToRad), sz = std::sin(e.z * kDegToRad);
    return {{{cy * cz + sy * sx * sz, -cy * sz + sy * sx * cz, sy * cx},
             {cx * sz, cx * cz, -sx},
             {-sy * cz + cy * sx * sz, sy * sz + cy * sx * cz, cy * cx}}};
}

float Normalized(double degrees) {
    double d = std::fmod(degrees, 360.0);
    if (d < 0) d += 360.0;
    // A tiny negative angle such as -1e-12 wraps to just under 360, so it is snapped to 0.
    if (d >= 360.0 - 1e-9) d = 0;
    return static_cast<float>(d);
}

Vec3 ToEuler(const Mat3& r) {
    double sx = -r.m[1][2];
    // Rounding in the products can push the sine slightly past 1, where asin would return NaN.
    sx = sx > 1 ? 1 : (sx < -1 ? -1 : sx);
    double x = std::asin(sx), y, z;
    if (std::abs(sx) > 1 - 1e-12) {  // looking straight up or down: z folds into y
        // Here only a combination of y and z can be recovered: x = 90, y = 50, z = 20 reads back
        // as y = 30, z = 0.
        y = std::atan2(-r.m[2][0], r.m[0][0]);
        z = 0;
    } else {
        y = std::atan2(r.m[0][2], r.m[2][2]);
        z = std::atan2(r.m[1][0], r.m[1][1]);
    }
    return {Normalized(x / kDegToRad), Normalized(y / kDegToRad), Normalized(z / kDegToRad)};
}

bool IsZero(Vec3 v) {
    return v.x == 0 && v.y == 0 && v.z == 0;
}
bool ZOnly(Vec3 v) {
    return v.x == 0 && v.y == 0;
}

enum class Chain { None, ZOnly, General };

// What rotation the parents of `obj` add, and the z sum when it is about z only.
Chain ParentChain(const SceneObject& obj, float& zSum, Mat3& world) {
    Chain kind = Chain::None;
    zSum = 0;
    world = FromEuler({});
    for (const SceneObject* p = obj.Parent(); p; p = p->Parent()) {
        Vec3 e = p->localEulerAngles;
        // The walk goes from the nearest parent outwards, so each further ancestor multiplies on
        // the left.
        world = Mul(FromEuler(e), world);
        if (IsZero(e)) continue;
        if (ZOnly(e)) {
            zSum += e.z;
            if (kind == Chain::None) kind = Chain::ZOnly;
        } else {
            // General is final, as later z-only parents upgrade only None; zSum is then incomplete
            // and must not be used.
            kind = Chain::General;
        }
    }
    return kind;
}

}  // namespace

Vec3 WorldEulerAngles(const SceneObject& obj) {
    float zSum;
    Mat3 parents;
    Chain kind = ParentChain(obj, zSum, parents);
    Vec3 local = obj.localEulerAngles;
    if (kind == Chain::None) return local;
    // The sum is not wrapped: 30 under a parent at 350 gives 380.
    if (kind == Chain::ZOnly && ZOnly(local)) return {0, 0, local.z + zSum};
    return ToEuler(Mul(parents, FromEuler(local)));
}

void SetWorldEulerAngles(SceneObject& obj, Vec3 angles) {
    float zSum;
    Mat3 parents;
    Chain kind = ParentChain(obj, zSum, parents);
    if (kind == Chain::None) {
        obj.localEulerAngles = angles;
    } else if (kind == Chain::ZOnly && ZOnly(angles)) {
        obj.localEulerAngles = {0, 0, angles.z - zSum};
    } else {
        // World is parents * local, and a rotation's transpose is its inverse, so this isolates
        // the local part.
        obj.localEulerAngles = ToEuler(Mul(Transposed(parents), FromEuler(angles)));
    }
}

void SetRectSize(Rect& rect, Vec2 size) {
    // Without a parent rect the size stays zero and sizeDelta equals the requested size. With a
    // parent 1000 wide and anchors from 0 to 1, a width of 800 needs a sizeDelta of -200.
    Vec2 parent{};
    if (Rect* pr = rect.ParentRect()) parent = pr->Size();
    rect.sizeDelta = {size.x - parent.x * (rect.anchorMax.x - rect.anchorMin.x),
                      size.y - parent.y * (rect.anchorMax.y - rect.anchorMin.y)};
}

}  // namespace engine
