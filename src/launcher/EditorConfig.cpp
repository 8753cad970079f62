/*
 * Reads and writes the editor settings as JSON and holds the file helpers that CreateProCfg uses
 * too. Loading runs ReadSettingsFile, then the type's ReadJson inside LoadSettingsAsset, which
 * puts the path in front of a std::runtime_error; saving runs ToJson, then WriteSettingsFile.
 */
#include "launcher/EditorConfig.h"

#include <stdexcept>

#include "engine/app/AtomicFile.h"
#include "net/JsonRead.h"

namespace engine::packages {
PlayMode ReadPlayModeJson(const nlohmann::json& value) {
    // Tries each mode by name and by number, so "Host" and 2 both give Host, while the text "2"
    // and the fraction 2.0 fail. A mode added to the enum needs this bound and the error text
    // extended.
    for (int i = 0; i <= 3; ++i) {
        auto mode = static_cast<PlayMode>(i);
        if ((value.is_string() && value.get<std::string>() == PlayModeName(mode)) ||
            (value.is_number_integer() && value.get<int64_t>() == i))
            return mode;
    }
    throw std::runtime_error(
        "play mode must be one of EditorSimulation, Offline, Host, Web or 0..3, got " +
        value.dump());
}
}  // namespace engine::packages

void EditorConfig::ReadJson(const nlohmann::json& object) {
    jsonread::Field(object, "PlatformStr", PlatformStr);
    jsonread::Field(object, "Deviceid", Deviceid);
    jsonread::Field(object, "LobbyType", LobbyType);
    // An absent or null member leaves the current mode alone, so the default survives.
    if (auto* mode = jsonread::FindMember(object, "PlayMode"); mode && !mode->is_null()) {
        try {
            PlayMode = engine::packages::ReadPlayModeJson(*mode);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(std::string("member \"PlayMode\": ") + e.what());
        }
    }
}

nlohmann::ordered_json EditorConfig::ToJson() const {
    nlohmann::ordered_json j;
    j["PlatformStr"] = PlatformStr;
    j["Deviceid"] = Deviceid;
    j["LobbyType"] = LobbyType;
    // Saved by name, so a file that held 2 holds "Host" after a load and save.
    j["PlayMode"] = engine::packages::PlayModeName(PlayMode);
    return j;
}

EditorConfig EditorConfig::Load(const std::string& path) {
    return LoadSettingsAsset<EditorConfig>(path);
}

void EditorConfig::Save(const std::string& path) const {
    WriteSettingsFile(path, ToJson());
}

nlohmann::json ReadSettingsFile(const std::string& path) {
    std::string text, error;
    if (!engine::ReadWholeFile(path, text, &error))
        throw std::runtime_error("ReadSettingsFile(): cannot read the settings file " + path +
                                 ": " + error + "; restore it or save the settings again");
    // With exceptions off, a syntax error gives a discarded value, which the next check reports
    // together with the path. An empty file ends there too, and so does valid JSON such as an
    // array.
    nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object())
        throw std::runtime_error("ReadSettingsFile(): " + path +
                                 " does not hold one JSON object; fix or recreate it");
    return object;
}

void WriteSettingsFile(const std::string& path, const nlohmann::ordered_json& object) {
    std::string error;
    if (!engine::WriteFileAtomically(path, object.dump(2) + "\n", &error))
        throw std::runtime_error("WriteSettingsFile(): cannot write the settings file " + path +
                                 ": " + error + "; make its folder writable");
}
