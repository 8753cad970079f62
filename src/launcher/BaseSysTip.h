// BaseSysTip: the notice dialog, component of the built-in template "Prefabs/BaseUISysTip":
// a notice text and a link button that opens a link in the user's browser.
//
//   auto* tip = engine::Instantiate(*engine::Resources::LoadTemplate("Prefabs/BaseUISysTip"), root)
//                   ->GetComponent<BaseSysTip>();
//   tip->Set("A new version is available.", "https://example.com/app", true);
//
// A dialog that reports a failed start-up can offer a retry instead (template field BtnRetry):
//
//   tip->Set("The download failed: ...", "", false);
//   tip->SetRetry([] { /* run the download again */ });   // a press runs it once, then the
//                                                          // dialog goes
//
// Template fields: TxtContent (Text), BtnConfirm (Button), BtnRetry (Button, optional, hidden
// until SetRetry). The link opens only through
// engine::Application::OpenURL: http and https links only, started without a shell; any other
// link opens nothing and the log says why. A field the template left empty throws
// NullReferenceError from Set.
#pragma once

#include <functional>
#include <string>

#include "engine/scene/Component.h"

namespace engine {
class Text;
class Button;
}  // namespace engine

class BaseSysTip : public engine::Component {
public:
    engine::Text* TxtContent = nullptr;
    engine::Button* BtnConfirm = nullptr;
    engine::Button* BtnRetry = nullptr;

    // Notice text, link, and whether the link button shows.
    void Set(const std::string& oTxt, const std::string& oUrl, bool isOn);
    // Shows the retry button, whose press removes the dialog and then runs `onRetry` (once);
    // none hides it. False when the template has no retry button.
    [[nodiscard]] bool SetRetry(std::function<void()> onRetry);

    void ReadFields(const engine::FieldReader& fields) override;

protected:
    void Awake() override;
    void OnDestroy() override;

private:
    void Jump();
    void Retry();

    std::string url;
    std::function<void()> retry;
};
