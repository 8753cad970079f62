#include "launcher/LoadingMap.h"

#include <fmt/format.h>

#include <stdexcept>

#include "core/BaseInfo.h"
#include "core/DebugHelper.h"
#include "core/Errors.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Template.h"
#include "engine/ui/Image.h"
#include "engine/ui/Rect.h"
#include "engine/ui/Text.h"
#include "packs/PackManager.h"

ENGINE_REGISTER_COMPONENT(LoadingMap)

LoadingMap* LoadingMap::Ins = nullptr;

namespace {

template <class T>
T* Need(T* field, const char* operation, const char* name) {
    if (!field)
        throw NullReferenceError(
            fmt::format("LoadingMap::{}(): the template did not set '{}'", operation, name));
    return field;
}

}  // namespace

void LoadingMap::ReadFields(const engine::FieldReader& fields) {
    txtProgress = fields.Ref<engine::Text>("txtProgress");
    txtMessage = fields.Ref<engine::Text>("txtMessage");
    imgProgress = fields.Ref<engine::Image>("imgProgress");
    ObjSet = fields.Object("ObjSet");
    Log = fields.Object("Log");
    ObjBGs = fields.Objects("ObjBGs");
    TxtVer = fields.Ref<engine::Text>("TxtVer");
    logo_ = fields.TemplateRef("logo");
}

void LoadingMap::Awake() {
    Ins = this;
}

void LoadingMap::Start() {
    if (!BaseInfo::Visitor()) return;
    std::string line = "Pak." + BaseInfo::Version().value_or("") + "  Res." +
                       PackManager::Ins()->GetResVersion().value_or("");
    Need(TxtVer, "Start", "TxtVer")->SetText(std::move(line));
}

void LoadingMap::OnDestroy() {
    if (tweener) tweener->Kill(false);
    tweener.reset();
    // A destroyed screen is gone: Ins must not point at freed memory.
    if (Ins == this) Ins = nullptr;
}

LoadingMap::~LoadingMap() {
    if (tweener) tweener->Kill(false);
    if (Ins == this) Ins = nullptr;
}

void LoadingMap::SetStateTxt(const std::string& oValue) {
    Need(txtMessage, "SetStateTxt", "txtMessage");
    Object()->SetActive(true);
    txtMessage->SetText(oValue);
}

void LoadingMap::UpdateProgress(float value) {
    Need(imgProgress, "UpdateProgress", "imgProgress");
    Need(txtProgress, "UpdateProgress", "txtProgress");
    mCurprogress = value;
    imgProgress->SetFillAmount(value);
    txtProgress->SetText(fmt::format("{:.2f}%", static_cast<double>(value) * 100.0));
}

void LoadingMap::FadeProgress(float value, float endTime, std::function<void(bool)> oCall) {
    // Every step goes through UpdateProgress: refuse before anything starts.
    Need(imgProgress, "FadeProgress", "imgProgress");
    Need(txtProgress, "FadeProgress", "txtProgress");
    DebugHelper::LogFormat("progress>>> {0}   {1}", value, endTime);
    if (tweener && tweener->IsPlaying()) tweener->Kill(false);
    if (value < mCurprogress) mCurprogress = 0;
    tweener = engine::Tween::To([this] { return mCurprogress; },
                                [this](float v) { UpdateProgress(v); }, value, endTime);
    if (value == 1.0f) {
        tweener->OnComplete([this] {
            Object()->SetActive(false);
            UpdateProgress(0);
            DebugHelper::Log("close loading!");
        });
    } else if (oCall) {
        oCall(true);
    }
    tweener->SetAutoKill(true);
}

void LoadingMap::SetBG(int oIndex) {
    if (oIndex < 0)
        throw std::out_of_range(fmt::format("LoadingMap::SetBG(): index {} is negative", oIndex));
    if (ObjBGs.empty())
        throw std::out_of_range("LoadingMap::SetBG(): the template gives no backgrounds");
    size_t i = static_cast<size_t>(oIndex) < ObjBGs.size() ? static_cast<size_t>(oIndex) : 0;
    engine::SceneObject* bg = ObjBGs[i];
    if (!bg)
        throw NullReferenceError(
            fmt::format("LoadingMap::SetBG(): background {} is not set by the template", i));
    if (i == 1) {
        if (!logo_)
            throw std::runtime_error(
                "LoadingMap::SetBG(): the animated logo template could not be loaded");
        engine::SceneObject* logo = engine::Instantiate(*logo_, bg, {0, 0, 0}, {0, 0, 0});
        auto* rect = logo->GetComponent<engine::Rect>();
        if (!rect) rect = logo->AddComponent<engine::Rect>();
        logo->localScale = {1, 1, 1};
        rect->anchorMin = {0, 0};
        rect->anchorMax = {1, 1};
        rect->pivot = {0.5f, 0.5f};
        rect->SetOffsetMin({0, 0});
        rect->SetOffsetMax({0, 0});
    }
    bg->SetActive(true);
}

void LoadingMap::SetObjSet(bool isOn) {
    Need(ObjSet, "SetObjSet", "ObjSet")->SetActive(isOn);
}

void LoadingMap::ShowMask(bool isShow) {
    Need(Log, "ShowMask", "Log")->SetActive(isShow && BaseInfo::IsApproved());
}
