// The package manager: the registry of packages by name, the default package, and the places
// packages live (built-in folder name, default cache root, simulated builds).
//
//   engine::packages::PackageManager::Initialize();
//   auto pkg = PackageManager::TryGetPackage("DefaultPackage");
//   if (!pkg) pkg = PackageManager::CreatePackage("DefaultPackage");
//   PackageManager::SetDefaultPackage(pkg);
//
// Folders: built-in packages lie in <streaming>/BuiltinPackages/<Package>/, the download cache in
// <data>/PackageCache/<Package>/, simulated builds in <app>/simulated/<Package>/. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/packages/ResourcePackage.h"

namespace engine::packages {

struct SimulateBuildResult {
    std::string PackageRootDirectory;
};

class PackageManager {
public:
    static constexpr const char* kBuiltinFolderName = "BuiltinPackages";

    static void Initialize();
    static bool IsInitialized();
    // Drops every package (tests).
    static void Destroy();

    static std::shared_ptr<ResourcePackage> TryGetPackage(const std::string& name);
    static bool ContainsPackage(const std::string& name);
    // Throws std::invalid_argument when the name is not plain or already registered.
    static std::shared_ptr<ResourcePackage> CreatePackage(const std::string& name);
    // Removes a package whose initialisation has not completed; for any other it logs an error
    // and returns false.
    static bool RemovePackage(const std::string& name);
    static void SetDefaultPackage(std::shared_ptr<ResourcePackage> package);
    static std::shared_ptr<ResourcePackage> GetDefaultPackage();
    static std::vector<std::string> PackageNames();

    // The simulated build of a package (the pack tool's simulate output).
    static SimulateBuildResult SimulateBuild(const std::string& packageName);
    static std::string BuiltinFolderName() { return kBuiltinFolderName; }
    static std::string DefaultCacheRoot();
};

}  // namespace engine::packages
