#include "launcher/BaseSysTip.h"

#include <fmt/format.h>

#include "core/Errors.h"
#include "engine/app/Application.h"
#include "engine/render/TerminalPanel.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Template.h"
#include "engine/ui/Button.h"
#include "engine/ui/Text.h"

ENGINE_REGISTER_COMPONENT(BaseSysTip)

void BaseSysTip::ReadFields(const engine::FieldReader& fields) {
    TxtContent = fields.Ref<engine::Text>("TxtContent");
    BtnConfirm = fields.Ref<engine::Button>("BtnConfirm");
    BtnRetry = fields.Ref<engine::Button>("BtnRetry");
}

void BaseSysTip::Awake() {
    if (!BtnConfirm)
        throw NullReferenceError("BaseSysTip::Awake(): the template did not set 'BtnConfirm'");
    BtnConfirm->AddListener([this] { Jump(); });
    if (BtnRetry) {
        BtnRetry->AddListener([this] { Retry(); });
        BtnRetry->Object()->SetActive(false);
    }
    // The terminal view shows the link this dialog opens.
    if (auto* panel = Object()->GetComponent<engine::TerminalPanel>())
        panel->SetLinkSource([this] { return url; });
}

void BaseSysTip::OnDestroy() {
    if (auto* panel = Object()->GetComponent<engine::TerminalPanel>())
        panel->SetLinkSource(nullptr);
}

void BaseSysTip::Set(const std::string& oTxt, const std::string& oUrl, bool isOn) {
    if (!TxtContent)
        throw NullReferenceError("BaseSysTip::Set(): the template did not set 'TxtContent'");
    if (!BtnConfirm)
        throw NullReferenceError("BaseSysTip::Set(): the template did not set 'BtnConfirm'");
    TxtContent->SetText(oTxt);
    url = oUrl;
    BtnConfirm->Object()->SetActive(isOn);
}

// Only http and https links open, without a shell; OpenURL logs why anything else does not.
void BaseSysTip::Jump() {
    engine::Application::OpenURL(url);
}

bool BaseSysTip::SetRetry(std::function<void()> onRetry) {
    if (!BtnRetry) return false;
    retry = std::move(onRetry);
    BtnRetry->Object()->SetActive(static_cast<bool>(retry));
    return true;
}

// The dialog goes first: the retry may fail again and open a dialog of its own.
void BaseSysTip::Retry() {
    auto action = std::move(retry);
    retry = nullptr;
    if (BtnRetry) BtnRetry->Object()->SetActive(false);
    engine::SceneObject::Destroy(Object());
    if (action) action();
}
