#include "engine/app/Resources.h"

#include <cerrno>
#include <filesystem>
#include <map>
#include <stdexcept>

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

namespace {
// The file's text; none when there is no such file. A file that is there but cannot be read
// (a folder or pipe in its place, no permission) is a failure of its own, not a missing resource.
std::optional<std::string> ReadResourceFile(const char* op, const std::string& file) {
    std::string text, error;
    if (ReadWholeFile(file, text, &error)) return text;
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw std::runtime_error(std::string(op) + error + "; restore the app folder's resources");
}
}  // namespace

std::optional<std::string> Resources::LoadText(const std::string& path) {
    if (!IsValidPath(path)) return std::nullopt;
    for (const char* ext : {".json", ".txt", ".bytes"}) {
        if (auto text = ReadResourceFile("Resources::LoadText(): ",
                                         Application::ResourcesPath() + "/" + path + ext))
            return text;
    }
    return std::nullopt;
}

std::shared_ptr<const Template> Resources::LoadTemplate(const std::string& path) {
    if (!IsValidPath(path)) return nullptr;
    std::string file = Application::ResourcesPath() + "/" + path + ".prefab";
    auto it = Cache().find(file);
    if (it != Cache().end()) return it->second;
    const auto text = ReadResourceFile("Resources::LoadTemplate(): ", file);
    if (!text) return nullptr;
    auto tpl = Template::Parse(*text, path);
    Cache()[file] = tpl;
    return tpl;
}

void Resources::ClearCache() {
    Cache().clear();
}

}  // namespace engine
