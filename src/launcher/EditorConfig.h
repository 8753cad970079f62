// EditorConfig: editor-side settings asset of a launch in the editor (platform digit, device id,
// lobby type, play mode). Nothing reads it at run time; tools read and write it as a JSON file.
//
//   EditorConfig cfg = EditorConfig::Load("Assets/EditorConfig.json");
//   cfg.PlayMode = engine::packages::PlayMode::Host;
//   cfg.Save("Assets/EditorConfig.json");
//
// The file holds one JSON object with the fields under their own names, in declaration order.
// Absent fields keep their defaults; a field of the wrong kind is an error naming it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "engine/packages/PlayMode.h"

struct EditorConfig {
    std::string PlatformStr;  // 1 iOS, 2 Android, 3 web build, 4 desktop
    std::string Deviceid;
    std::string LobbyType;
    engine::packages::PlayMode PlayMode = engine::packages::PlayMode::EditorSimulation;

    void ReadJson(const nlohmann::json& object);
    nlohmann::ordered_json ToJson() const;

    // Throws std::runtime_error naming the file and what is wrong with it.
    static EditorConfig Load(const std::string& path);
    // Written atomically; throws std::runtime_error naming the file when it cannot be written.
    void Save(const std::string& path) const;
};

namespace engine::packages {
// A play mode in a settings file: its name ("Host") or its number (2).
PlayMode ReadPlayModeJson(const nlohmann::json& value);
}  // namespace engine::packages

// File form of the editor-side settings assets (EditorConfig, CreateProCfg).
// The JSON object of a settings file; throws std::runtime_error naming the file.
nlohmann::json ReadSettingsFile(const std::string& path);
// Writes `object` atomically, pretty-printed; throws std::runtime_error naming the file.
void WriteSettingsFile(const std::string& path, const nlohmann::ordered_json& object);

template <class T>
T LoadSettingsAsset(const std::string& path) {
    nlohmann::json object = ReadSettingsFile(path);
    T asset;
    try {
        asset.ReadJson(object);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("LoadSettingsAsset(): " + path + ": " + e.what() +
                                 "; fix the file or save the settings again");
    }
    return asset;
}
