// CreateProCfg: editor-side settings asset describing one app package to build (name, version,
// bundle id, icon, key byte, channel, server addresses, switches, web build version). Nothing
// reads it at run time; enableLog, centerUrl, visitor, Encrypt and ChannelId ("channelId")
// carry the content of the Config keys of the same meaning.
//
//   CreateProCfg cfg = CreateProCfg::Load("Assets/ExportCfg/Release.json");
//   cfg.Version = "1.0.3";
//   cfg.Save("Assets/ExportCfg/Release.json");
//
// The file holds one JSON object with the fields under their own names, in declaration order.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

struct CreateProCfg {
    bool Active = false;  // enables the other settings
    std::string CfgName;  // description of the configuration
    std::string ProductName;
    std::string Version;
    std::string BundleId;
    std::string Icon;       // asset path of the icon image
    uint8_t Encrypt = 0;    // the package's key byte
    std::string ChannelId;  // SDK merchant id: test, gf, the web build's, or another
    std::string centerUrl;
    std::string updateUrl;
    std::string updateCfgUrl;
    bool enableLog = false;
    bool visitor = false;
    bool uploadAf = false;
    std::string webVer;
    int64_t webVerupdate = 0;

    void ReadJson(const nlohmann::json& object);
    nlohmann::ordered_json ToJson() const;

    // Throws std::runtime_error naming the file and what is wrong with it.
    static CreateProCfg Load(const std::string& path);
    // Written atomically; throws std::runtime_error naming the file when it cannot be written.
    void Save(const std::string& path) const;
};
