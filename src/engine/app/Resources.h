// Built-in resources from the app folder: <appDir>/resources/<path><extension>.
//
//   auto config = engine::Resources::LoadText("Config");            // resources/Config.json
//   auto tpl = engine::Resources::LoadTemplate("Prefabs/LoadingMap"); // .prefab
//
// Text assets may be .json, .txt or .bytes files; templates are .prefab files (see Template.h).
// Paths are resource names, not file paths: "..", absolute paths and backslashes are refused.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace engine {

class Template;

class Resources {
public:
    // None when there is no such resource (or the path is not a plain resource path). Throws
    // std::runtime_error naming the file and the cause when it is there but cannot be read.
    [[nodiscard]] static std::optional<std::string> LoadText(const std::string& path);
    // Null when there is no such template; throws TemplateError when it is damaged, and
    // std::runtime_error when its file cannot be read.
    static std::shared_ptr<const Template> LoadTemplate(const std::string& path);
    static bool IsValidPath(const std::string& path);
    // Forgets cached templates (tests that rewrite the app folder).
    static void ClearCache();
};

}  // namespace engine
