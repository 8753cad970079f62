// Client information: one process-wide record of this client and this launch (identity sent
// with every server request, the server's verdicts, the play mode, the bundle key byte) plus the
// free-form JSON object Data of launch values. Static members only; the state lives in
// BaseInfo.cpp, so the launcher and the downloaded game code share one copy.
//
//   BaseInfo::Channelid("google");                 // setter
//   std::string ch = BaseInfo::Channelid().value_or("");
//   BaseInfo::Data()["skin"] = 2;                  // same object on every access
//
// Texts are std::optional<std::string>: none differs from the empty text (a JSON writer writes
// none as null); the dump CvtString renders both as nothing. Main thread only.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/packages/PlayMode.h"

class BaseInfo {
public:
    using Text = std::optional<std::string>;
    // Keeps its keys in the order written, and values copied in keep theirs.
    using DataObject = nlohmann::ordered_json;

    BaseInfo() = delete;

    // Created as an empty object on first access, never replaced or cleared.
    static DataObject& Data();

    static const Text& OsS();
    static void OsS(Text value);
    static const Text& UrlCenter();
    static void UrlCenter(Text value);
    static bool ForceIsUpdate();
    static void ForceIsUpdate(bool value);
    static const Text& ForceUpdateUrl();
    static void ForceUpdateUrl(Text value);
    static const Text& ForceUpdateContent();
    static void ForceUpdateContent(Text value);
    static const Text& Version();
    static void Version(Text value);
    static const Text& Deviceid();
    static void Deviceid(Text value);
    static const Text& Lan();
    static void Lan(Text value);
    static const Text& Channelid();
    static void Channelid(Text value);
    static bool EnableLog();
    static void EnableLog(bool value);
    static bool Visitor();
    static void Visitor(bool value);
    static const Text& Hv();
    static void Hv(Text value);
    static const Text& Uuid();
    static void Uuid(Text value);
    static bool IsApproved();
    static void IsApproved(bool value);
    static const Text& Pkg();
    static void Pkg(Text value);
    static const Text& Fb();
    static void Fb(Text value);
    static engine::packages::PlayMode PlayMode();
    static void PlayMode(engine::packages::PlayMode value);
    static uint8_t Encrypt();
    static void Encrypt(uint8_t value);

    // While EnableLog is on: builds the 19-line dump of the record (Data excluded), logs it as one
    // entry through DebugHelper::Log and returns it. While EnableLog is off: returns "" and logs
    // nothing.
    static std::string CvtString();

private:
    static DataObject* _Data;  // none until the first access of Data()
    static Text _OsS;
    static Text _UrlCenter;
    static bool _ForceIsUpdate;
    static Text _ForceUpdateUrl;
    static Text _ForceUpdateContent;
    static Text _Version;
    static Text _Deviceid;
    static Text _Lan;
    static Text _Channelid;
    static bool _EnableLog;
    static bool _Visitor;
    static Text _Hv;
    static Text _Uuid;
    static bool _IsApproved;
    static Text _Pkg;
    static Text _Fb;
    static engine::packages::PlayMode _PlayMode;
    static uint8_t _Encrypt;
};
