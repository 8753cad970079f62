/*
 * Keeps the packages in one process-wide registry that the static methods read and change.
 * Creating a package adds its name to both the map and the order list, and removing it takes it
 * from both, so the two hold the same names. The default package is a separate pointer and need
 * not be registered. Ownership is shared, so a package that a caller still holds outlives its
 * removal.
 */
#include "engine/packages/PackageManager.h"

#include <map>
#include <stdexcept>

#include "engine/app/Application.h"
#include "engine/log/Log.h"

namespace engine::packages {

namespace {
struct Registry {
    bool initialized = false;
    std::map<std::string, std::shared_ptr<ResourcePackage>> packages;
    // Names in creation order, which the map, sorted by name, does not keep.
    std::vector<std::string> order;
    std::shared_ptr<ResourcePackage> defaultPackage;
};
Registry& Reg() {
    static Registry r;
    return r;
}
}  // namespace

void PackageManager::Initialize() {
    // Sets a flag and nothing else; creating and finding packages work without it.
    Reg().initialized = true;
}
bool PackageManager::IsInitialized() {
    return Reg().initialized;
}

void PackageManager::Destroy() {
    Registry& r = Reg();
    r.packages.clear();
    r.order.clear();
    r.defaultPackage.reset();
    r.initialized = false;
}

std::shared_ptr<ResourcePackage> PackageManager::TryGetPackage(const std::string& name) {
    auto it = Reg().packages.find(name);
    return it == Reg().packages.end() ? nullptr : it->second;
}

bool PackageManager::ContainsPackage(const std::string& name) {
    return TryGetPackage(name) != nullptr;
}

std::shared_ptr<ResourcePackage> PackageManager::CreatePackage(const std::string& name) {
    // The name becomes part of a folder path, as in SimulateBuild(), so "a/b" is refused for its
    // slash. Both checks come before any change, so their throws leave the registry as it was.
    if (!IsPlainName(name)) {
        throw std::invalid_argument("PackageManager::CreatePackage(): '" + name +
                                    "' is not a plain name");
    }
    if (ContainsPackage(name)) {
        throw std::invalid_argument("PackageManager::CreatePackage(): package " + name +
                                    " exists already");
    }
    auto package = std::make_shared<ResourcePackage>(name);
    Reg().packages[name] = package;
    Reg().order.push_back(name);
    return package;
}

bool PackageManager::RemovePackage(const std::string& name) {
    Registry& r = Reg();
    auto it = r.packages.find(name);
    if (it == r.packages.end()) {
        Log::Error("PackageManager::RemovePackage(): no package " + name + " is registered");
        return false;
    }
    // None, Processing and Failed pass, so after a failed initialisation the package can be
    // removed and created anew under the same name.
    if (it->second->InitializeStatus() == OperationStatus::Succeeded) {
        Log::Error("PackageManager::RemovePackage(): package " + name +
                   " has completed its initialisation and cannot be removed");
        return false;
    }
    // Has to come before the erase, which invalidates the iterator.
    if (r.defaultPackage == it->second) r.defaultPackage.reset();
    r.packages.erase(it);
    std::erase(r.order, name);
    return true;
}

void PackageManager::SetDefaultPackage(std::shared_ptr<ResourcePackage> package) {
    Reg().defaultPackage = std::move(package);
}
std::shared_ptr<ResourcePackage> PackageManager::GetDefaultPackage() {
    return Reg().defaultPackage;
}
std::vector<std::string> PackageManager::PackageNames() {
    return Reg().order;
}

SimulateBuildResult PackageManager::SimulateBuild(const std::string& packageName) {
    // Only forms the path: it neither runs a build nor checks that the folder exists.
    return {Application::AppDir() + "/simulated/" + packageName};
}

std::string PackageManager::DefaultCacheRoot() {
    return Application::DataPath() + "/PackageCache";
}

}  // namespace engine::packages
