// Init: the boot flow. The hand-over at the end of InitSysInfo (bus subscriptions, package
// manager, OnStart), OnStart, the bus handlers MsgNotice, MsgLoading and SdkChatCallback,
// OnDownloadComplete, RunCode, LoadCodes, OnEntryProgress and OnEntryLoaded.
#include <string>
#include <vector>

#include "core/DebugHelper.h"
#include "core/LoadMsg.h"
#include "core/MsgManager.h"
#include "core/NoticeMsg.h"
#include "core/SdkCallbackMsg.h"
#include "launcher/Init.h"
#include "launcher/SdkManager.h"
#include "packs/PackManager.h"

void Init::HandOver() {
    MsgManager::Subscribe<NoticeMsg>({this, &Init::MsgNotice});
    MsgManager::Subscribe<LoadMsg>({this, &Init::MsgLoading});
    MsgManager::Subscribe<SdkCallbackMsg>({this, &Init::SdkChatCallback});
    StartRoutine(OnStart());
}

engine::Task<void> Init::OnStart() {
    SdkManager::Ins->CallSdkInfo(33, "");
    std::vector<std::optional<std::string>> packNames{std::string("DefaultPackage"),
                                                      std::string("CommonGamePanel")};
    const bool ok = co_await PackManager::Ins()->RequestCheckUpdate(std::move(packNames));
    if (!ok) co_return;
    DebugHelper::Log("check update is Ok!");
}

void Init::MsgNotice(const NoticeMsg&) {}

void Init::MsgLoading(const LoadMsg&) {}

void Init::SdkChatCallback(const SdkCallbackMsg&) {}

void Init::OnDownloadComplete(bool) {}

engine::Task<void> Init::RunCode() { co_return; }

engine::Task<void> Init::LoadCodes() { co_return; }

void Init::OnEntryProgress(float) {}

void Init::OnEntryLoaded(engine::SceneObject*) {}
