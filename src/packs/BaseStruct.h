// BaseStruct: the records of the update-check answer, filled from the answer's JSON.
//
//   BaseStruct::BaseSystemInfo info;
//   info.ReadJson(nlohmann::ordered_json::parse(R"({"path":"http://host/res","packs":[]})"));
//   std::string compact = info.ToJson().dump();   // all 13 fields, in declaration order
//
// A JSON member absent from the answer leaves its field at none, 0 or false.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace BaseStruct {

// One entry of `packs`: a package's live version.
class PackSingle {
public:
    std::optional<std::string> ver;
    std::optional<std::string> name;

    void ReadJson(const nlohmann::ordered_json& object);
    nlohmann::ordered_json ToJson() const;
};

// The shape of one entry of `switchs` (the answer keeps them as raw JSON).
class SwitchInfo {
public:
    int32_t id = 0;
    int32_t state = 0;

    void ReadJson(const nlohmann::ordered_json& object);
    nlohmann::ordered_json ToJson() const;
};

// The update-check answer.
class BaseSystemInfo {
public:
    std::optional<std::string> path;  // root URL of the hot-update host
    int64_t nowtime = 0;
    int32_t check = 0;
    int32_t guid = 0;
    int32_t placard = 0;
    std::optional<std::string> version;  // live resource version
    int32_t skin = 0;                    // loading background index
    bool guide = false;                  // the build is approved
    bool client = false;                 // the app itself must be updated
    std::optional<std::string> client_path;
    std::optional<std::string> client_content;
    std::optional<std::vector<std::optional<PackSingle>>> packs;  // a null entry stays none
    nlohmann::ordered_json switchs;  // as received, keys in their order; null when absent

    void ReadJson(const nlohmann::ordered_json& object);
    // All 13 fields under their names in declaration order; none as null.
    nlohmann::ordered_json ToJson() const;
};

}  // namespace BaseStruct
