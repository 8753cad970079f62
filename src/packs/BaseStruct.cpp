/*
 * Moves the update-check records between JSON and C++ fields. Each ReadJson hands jsonread::Field
 * a member name together with the field it fills, and each ToJson assigns its keys one after
 * another to an ordered object, so the order of the assignments is the order of the keys in the
 * dumped text. BaseSystemInfo::ToJson relies on PackSingle::ToJson for its entries, while
 * `switchs` goes through as raw JSON without SwitchInfo.
 */
#include "packs/BaseStruct.h"

#include "net/JsonRead.h"

namespace BaseStruct {

namespace {
// A field at none is written as JSON null, so its key stays in the output and differs from a text
// that is present but empty.
nlohmann::ordered_json Text(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
}  // namespace

void PackSingle::ReadJson(const nlohmann::ordered_json& object) {
    jsonread::Field(object, "ver", ver);
    jsonread::Field(object, "name", name);
}

nlohmann::ordered_json PackSingle::ToJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["ver"] = Text(ver);
    j["name"] = Text(name);
    return j;
}

void SwitchInfo::ReadJson(const nlohmann::ordered_json& object) {
    jsonread::Field(object, "id", id);
    jsonread::Field(object, "state", state);
}

nlohmann::ordered_json SwitchInfo::ToJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = id;
    j["state"] = state;
    return j;
}

void BaseSystemInfo::ReadJson(const nlohmann::ordered_json& object) {
    jsonread::Field(object, "path", path);
    jsonread::Field(object, "nowtime", nowtime);
    jsonread::Field(object, "check", check);
    jsonread::Field(object, "guid", guid);
    jsonread::Field(object, "placard", placard);
    jsonread::Field(object, "version", version);
    jsonread::Field(object, "skin", skin);
    jsonread::Field(object, "guide", guide);
    jsonread::Field(object, "client", client);
    jsonread::Field(object, "client_path", client_path);
    jsonread::Field(object, "client_content", client_content);
    jsonread::Field(object, "packs", packs);
    jsonread::Field(object, "switchs", switchs);
}

nlohmann::ordered_json BaseSystemInfo::ToJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["path"] = Text(path);
    j["nowtime"] = nowtime;
    j["check"] = check;
    j["guid"] = guid;
    j["placard"] = placard;
    j["version"] = Text(version);
    j["skin"] = skin;
    j["guide"] = guide;
    j["client"] = client;
    j["client_path"] = Text(client_path);
    j["client_content"] = Text(client_content);
    // A list at none becomes null and an empty list becomes [], so the two stay distinct.
    if (packs) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        // A none entry is written as null and not skipped, which keeps positions: an entry
        // followed by none gives [{...}, null].
        for (const auto& p : *packs) list.push_back(p ? p->ToJson() : nullptr);
        j["packs"] = std::move(list);
    } else {
        j["packs"] = nullptr;
    }
    j["switchs"] = switchs;
    return j;
}

}  // namespace BaseStruct
