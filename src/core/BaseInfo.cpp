#include "core/BaseInfo.h"

#include <utility>

#include "core/DebugHelper.h"

// Constant-initialised (none, false, 0), so setters called from other libraries' static
// initialisers find them ready.
BaseInfo::DataObject* BaseInfo::_Data = nullptr;
BaseInfo::Text BaseInfo::_OsS;
BaseInfo::Text BaseInfo::_UrlCenter;
bool BaseInfo::_ForceIsUpdate = false;
BaseInfo::Text BaseInfo::_ForceUpdateUrl;
BaseInfo::Text BaseInfo::_ForceUpdateContent;
BaseInfo::Text BaseInfo::_Version;
BaseInfo::Text BaseInfo::_Deviceid;
BaseInfo::Text BaseInfo::_Lan;
BaseInfo::Text BaseInfo::_Channelid;
bool BaseInfo::_EnableLog = false;
bool BaseInfo::_Visitor = false;
BaseInfo::Text BaseInfo::_Hv;
BaseInfo::Text BaseInfo::_Uuid;
bool BaseInfo::_IsApproved = false;
BaseInfo::Text BaseInfo::_Pkg;
BaseInfo::Text BaseInfo::_Fb;
engine::packages::PlayMode BaseInfo::_PlayMode = engine::packages::PlayMode::EditorSimulation;
uint8_t BaseInfo::_Encrypt = 0;

BaseInfo::DataObject& BaseInfo::Data() {
    // Never released: the downloaded game code may hold a reference until the process ends.
    if (_Data == nullptr) _Data = new DataObject(DataObject::object());
    return *_Data;
}

#define BASEINFO_TEXT(Name)                  \
    const BaseInfo::Text& BaseInfo::Name() { \
        return _##Name;                      \
    }                                        \
    void BaseInfo::Name(Text value) {        \
        _##Name = std::move(value);          \
    }
#define BASEINFO_VALUE(Type, Name)    \
    Type BaseInfo::Name() {           \
        return _##Name;               \
    }                                 \
    void BaseInfo::Name(Type value) { \
        _##Name = value;              \
    }

BASEINFO_TEXT(OsS)
BASEINFO_TEXT(UrlCenter)
BASEINFO_VALUE(bool, ForceIsUpdate)
BASEINFO_TEXT(ForceUpdateUrl)
BASEINFO_TEXT(ForceUpdateContent)
BASEINFO_TEXT(Version)
BASEINFO_TEXT(Deviceid)
BASEINFO_TEXT(Lan)
BASEINFO_TEXT(Channelid)
BASEINFO_VALUE(bool, EnableLog)
BASEINFO_VALUE(bool, Visitor)
BASEINFO_TEXT(Hv)
BASEINFO_TEXT(Uuid)
BASEINFO_VALUE(bool, IsApproved)
BASEINFO_TEXT(Pkg)
BASEINFO_TEXT(Fb)
BASEINFO_VALUE(engine::packages::PlayMode, PlayMode)
BASEINFO_VALUE(uint8_t, Encrypt)

#undef BASEINFO_TEXT
#undef BASEINFO_VALUE

std::string BaseInfo::CvtString() {
    if (!_EnableLog) return {};

    // None and the empty text both render as nothing; flags, the play mode and the byte as
    // DebugHelper::ToText renders them ("True", "Host", "255").
    // Texts may come from the page, the SDK or the server: escaped, so each stays on its line.
    const auto text = [](const Text& value) {
        return value ? engine::OutsideText(*value) : std::string();
    };
    const char* const nl = "\n";  // the line separator of every platform the launcher runs on

    std::string dump;
    dump.reserve(512);
    dump.append("[Lable Base]BaseInfo Debug").append(nl);
    dump.append("OsS:").append(text(_OsS)).append(nl);
    dump.append("UrlCenter:").append(text(_UrlCenter)).append(nl);
    dump.append("Version:").append(text(_Version)).append(nl);
    dump.append("Deviceid:").append(text(_Deviceid)).append(nl);
    dump.append("Lan:").append(text(_Lan)).append(nl);
    dump.append("Channelid:").append(text(_Channelid)).append(nl);
    dump.append("EnableLog:").append(DebugHelper::ToText(_EnableLog)).append(nl);
    dump.append("Visitor:").append(DebugHelper::ToText(_Visitor)).append(nl);
    dump.append("Hv:").append(text(_Hv)).append(nl);
    dump.append("Uuid:").append(text(_Uuid)).append(nl);
    dump.append("IsApproved:").append(DebugHelper::ToText(_IsApproved)).append(nl);
    dump.append("Pkg:").append(text(_Pkg)).append(nl);
    dump.append("Fb:").append(text(_Fb)).append(nl);
    dump.append("PlayMode:").append(DebugHelper::ToText(_PlayMode)).append(nl);
    dump.append("Encrypt:").append(DebugHelper::ToText(_Encrypt)).append(nl);
    dump.append("ForceIsUpdate:").append(DebugHelper::ToText(_ForceIsUpdate)).append(nl);
    dump.append("ForceUpdateUrl:").append(text(_ForceUpdateUrl)).append(nl);
    dump.append("ForceUpdateContent:").append(text(_ForceUpdateContent));

    DebugHelper::Log(dump);
    return dump;
}
