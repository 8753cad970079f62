/*
 * Converts a package's build settings to a JSON object and back, leaving file access and error
 * texts to the helpers shared with EditorConfig. Load fills a default-constructed object through
 * ReadJson, and Save writes what ToJson builds. The key strings are the file format, so a new
 * field belongs in both methods or its value is lost between a save and the next load.
 */
#include "launcher/CreateProCfg.h"

#include "launcher/EditorConfig.h"
#include "net/JsonRead.h"

void CreateProCfg::ReadJson(const nlohmann::json& object) {
    jsonread::Field(object, "Active", Active);
    jsonread::Field(object, "CfgName", CfgName);
    jsonread::Field(object, "ProductName", ProductName);
    jsonread::Field(object, "Version", Version);
    jsonread::Field(object, "BundleId", BundleId);
    jsonread::Field(object, "Icon", Icon);
    jsonread::Field(object, "Encrypt", Encrypt);
    jsonread::Field(object, "ChannelId", ChannelId);
    jsonread::Field(object, "centerUrl", centerUrl);
    jsonread::Field(object, "updateUrl", updateUrl);
    jsonread::Field(object, "updateCfgUrl", updateCfgUrl);
    jsonread::Field(object, "enableLog", enableLog);
    jsonread::Field(object, "visitor", visitor);
    jsonread::Field(object, "uploadAf", uploadAf);
    jsonread::Field(object, "webVer", webVer);
    jsonread::Field(object, "webVerupdate", webVerupdate);
}

nlohmann::ordered_json CreateProCfg::ToJson() const {
    // ordered_json keeps insertion order, so the order of these assignments is the order in the
    // file; plain json would sort the keys.
    nlohmann::ordered_json j;
    j["Active"] = Active;
    j["CfgName"] = CfgName;
    j["ProductName"] = ProductName;
    j["Version"] = Version;
    j["BundleId"] = BundleId;
    j["Icon"] = Icon;
    // Stored as a number, not a character: 65 is written as 65, never as "A".
    j["Encrypt"] = Encrypt;
    j["ChannelId"] = ChannelId;
    j["centerUrl"] = centerUrl;
    j["updateUrl"] = updateUrl;
    j["updateCfgUrl"] = updateCfgUrl;
    j["enableLog"] = enableLog;
    j["visitor"] = visitor;
    j["uploadAf"] = uploadAf;
    j["webVer"] = webVer;
    j["webVerupdate"] = webVerupdate;
    return j;
}

CreateProCfg CreateProCfg::Load(const std::string& path) {
    return LoadSettingsAsset<CreateProCfg>(path);
}

void CreateProCfg::Save(const std::string& path) const {
    WriteSettingsFile(path, ToJson());
}
