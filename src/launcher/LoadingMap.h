// LoadingMap: the loading screen, component of the built-in template "Prefabs/LoadingMap".
// A status line, a progress bar with its percentage text (set directly or moved by a tween),
// background variants chosen by a skin number and, on visitor builds, a version line. The boot
// flow drives it; the downloaded game code closes it with FadeProgress(1, ...).
//
//   auto* screen = engine::Instantiate(*engine::Resources::LoadTemplate("Prefabs/LoadingMap"), root);
//   LoadingMap::Ins->SetStateTxt("Check Update.");
//   LoadingMap::Ins->FadeProgress(0.3f, 36, nullptr);
//
// Template fields (references into the template): txtProgress, txtMessage, TxtVer (Text),
// imgProgress (Image), ObjSet, Log (objects), ObjBGs (array of objects, at least one), and
// logo ({"resource": "Prefabs/..."} or an embedded template): the animated logo of background 1.
// An operation that needs a field the template left empty throws NullReferenceError; SetBG
// with a negative index, without backgrounds or without a loadable logo throws
// std::out_of_range / std::runtime_error and changes nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/Component.h"
#include "engine/tween/Tween.h"

namespace engine {
class Text;
class Image;
class SceneObject;
class Template;
}  // namespace engine

class LoadingMap : public engine::Component {
public:
    // The screen created last; null again only once that screen is destroyed (never dangling).
    static LoadingMap* Ins;

    engine::Text* TxtVer = nullptr;

    // Shows the screen and sets the status line.
    void SetStateTxt(const std::string& oValue);
    // Sets the bar value: fill amount (kept within 0..1 by the image) and "0.00%" text.
    void UpdateProgress(float value);
    // Moves the bar to `value` over `endTime` game seconds; the target 1 hides the screen at the
    // end instead of calling `oCall`; other targets call `oCall(true)` at once.
    void FadeProgress(float value, float endTime, std::function<void(bool)> oCall);
    // Shows background `oIndex` (0 when out of range); index 1 adds one more animated logo.
    void SetBG(int oIndex);
    void SetObjSet(bool isOn);
    // Shows `Log` only while the build is approved.
    void ShowMask(bool isShow);

    void ReadFields(const engine::FieldReader& fields) override;
    ~LoadingMap() override;

protected:
    void Awake() override;
    void Start() override;
    void OnDestroy() override;

private:
    engine::Text* txtProgress = nullptr;
    engine::Text* txtMessage = nullptr;
    engine::Image* imgProgress = nullptr;
    engine::SceneObject* ObjSet = nullptr;
    engine::SceneObject* Log = nullptr;
    std::vector<engine::SceneObject*> ObjBGs;
    engine::TweenPtr tweener;
    float mCurprogress = 0;
    std::shared_ptr<const engine::Template> logo_;
};
