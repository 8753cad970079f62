/*
 * Runs the update check and spreads its answer. RequestCheckUpdate posts version and device data
 * to the central server until a transfer succeeds, stores the answer in baseSystemInfo, copies its
 * flags into BaseInfo and its data into BaseInfo::Data(), and only then chooses between a forced
 * app update and the hot-update host. hostUrl is set last, so code that builds addresses from it
 * needs a successful check first.
 */
#include "packs/PackManager.h"

#include <exception>

#include "core/BaseInfo.h"
#include "core/DebugHelper.h"
#include "core/MsgManager.h"
#include "core/NoticeMsg.h"
#include "engine/loop/FrameLoop.h"
#include "net/BaseRequest.h"

namespace {
constexpr double kRetrySeconds = 2.0;

nlohmann::ordered_json TextOrNull(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
}  // namespace

PackManager* PackManager::_instance = nullptr;

PackManager::PackManager() : hostUrl("") {}

PackManager* PackManager::Ins() {
    if (!_instance) _instance = new PackManager();
    return _instance;
}

std::optional<std::string> PackManager::GetResVersion() const {
    if (baseSystemInfo) return baseSystemInfo->version;
    return BaseInfo::Version();
}

engine::Task<bool> PackManager::RequestCheckUpdate(
    std::vector<std::optional<std::string>> oPackNames) {
    std::string pack;
    for (size_t i = 0; i < oPackNames.size(); ++i) {
        if (i > 0) pack += ";";
        // A none name still takes its place as an empty one: {"A", none, "B"} gives "A;;B".
        pack += oPackNames[i].value_or("");
    }
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    params["appver"] = TextOrNull(BaseInfo::Version());
    params["channelid"] = TextOrNull(BaseInfo::Channelid());
    params["deviceid"] = TextOrNull(BaseInfo::Deviceid());
    params["lan"] = TextOrNull(BaseInfo::Lan());
    params["os"] = TextOrNull(BaseInfo::OsS());
    params["ver"] = TextOrNull(GetResVersion());
    params["pack"] = pack;
    const std::string url = BaseInfo::UrlCenter().value_or("") + "check/update";

    for (;;) {
        // C++ allows no co_await inside a catch handler, so the handlers just record the text, and
        // the log and the delay follow after them.
        std::string failure;
        try {
            auto request = BaseRequest::New(url, params);
            baseSystemInfo = co_await request.Post<BaseStruct::BaseSystemInfo>(true);
            break;
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown failure";
        }
        DebugHelper::LogError("请求更新失败！" + engine::OutsideText(failure));
        co_await engine::Delay(kRetrySeconds);
    }

    // A transfer that succeeds but brings no answer ends the check here; it is not retried.
    if (!baseSystemInfo) co_return false;
    const BaseStruct::BaseSystemInfo& info = *baseSystemInfo;
    BaseInfo::ForceIsUpdate(info.client);
    BaseInfo::ForceUpdateUrl(info.client_path);
    BaseInfo::ForceUpdateContent(info.client_content);
    BaseInfo::IsApproved(info.guide);
    DebugHelper::Log(std::string("审核结果：") + (BaseInfo::IsApproved() ? "通过" : "未通过"));

    BaseInfo::DataObject& data = BaseInfo::Data();
    data["switchs"] = info.switchs;
    data["UpdateInfo"] = info.ToJson().dump();
    data["skin"] = info.skin;

    // BaseInfo and the data object are filled before this branch, so receivers of the notice can
    // already read them. hostUrl keeps its earlier value on this path.
    if (BaseInfo::ForceIsUpdate()) {
        MsgManager::Publish<NoticeMsg>(NoticeMsg(-110, BaseInfo::ForceUpdateContent(), nullptr));
        co_return false;
    }
    hostUrl = info.path;
    DebugHelper::Log("hot url >>>>:" + engine::OutsideText(hostUrl.value_or("")));
    co_return true;
}
