#include "engine/app/Resources.h"

#include <filesystem>
#include <map>

#include "engine/app/Application.h"
#include "engine/app/AtomicFile.h"
#include "engine/scene/Template.h"

namespace engine {

namespace {
std::map<std::string, std::shared_ptr<const Template>>& Cache() {
    static auto* c = new std::map<std::string, std::shared_ptr<const Template>>();
    return *c;
}
}  // namespace

bool Resources::IsValidPath(const std::string& path) {
    if (path.empty() || path.size() > 512 || path.front() == '/') return false;
    if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return false;
    std::filesystem::path p(path);
    for (auto& part : p)
        if (part == ".." || part == ".") return false;
    return true;
}

std::optional<std::string> Resources::LoadText(const std::string& path) {
    if (!IsValidPath(path)) return std::nullopt;
    for (const char* ext : {".json", ".txt", ".bytes"}) {
        std::string file = Application::ResourcesPath() + "/" + path + ext;
        std::string text;
        if (std::filesystem::is_regular_file(file) && ReadWholeFile(file, text)) return text;
    }
    return std::nullopt;
}

std::shared_ptr<const Template> Resources::LoadTemplate(const std::string& path) {
    if (!IsValidPath(path)) return nullptr;
    std::string file = Application::ResourcesPath() + "/" + path + ".prefab";
    auto it = Cache().find(file);
    if (it != Cache().end()) return it->second;
    std::string text;
    if (!std::filesystem::is_regular_file(file) || !ReadWholeFile(file, text)) return nullptr;
    auto tpl = Template::Parse(text, path);
    Cache()[file] = tpl;
    return tpl;
}

void Resources::ClearCache() { Cache().clear(); }

}  // namespace engine
