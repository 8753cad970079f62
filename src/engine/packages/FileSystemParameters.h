// How a package finds its files: the parameters of one of its file systems
// (InitializeParameters.h puts them together per play mode).
//
//   auto cache = FileSystemParameters::CreateCacheFileSystemParameters(remote, decryption);
//   auto init = InitializeParameters::Host(std::nullopt, cache);
//   auto op = package->InitializeAsync(init);
//
// File systems: the editor file system (the loose files of a simulated build), the built-in
// folder (read-only, in the streaming folder; its catalog lists the bundles built into the app,
// and the named parameter kDisableCatalogFile makes every bundle of the manifest count as
// present), the download cache (bundles fetched from remote services into the data folder) and
// the web remote (bundles fetched from remote services into memory).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/packages/DecryptionServices.h"
#include "engine/packages/IRemoteServices.h"

namespace engine::packages {

enum class FileSystemKind { Editor, Builtin, Cache, WebRemote };

// Named parameter of the built-in file system: true = no catalog, every bundle is present.
inline constexpr const char* kDisableCatalogFile = "DISABLE_CATALOG_FILE";

struct FileSystemParameters {
    FileSystemKind kind = FileSystemKind::Builtin;
    std::string rootDirectory;  // "" for the cache: the package manager's default cache root
    std::shared_ptr<IRemoteServices> remoteServices;
    std::shared_ptr<DecryptionServices> decryptionServices;
    std::shared_ptr<WebDecryptionServices> webDecryptionServices;
    bool disableWebCache = false;  // web remote: keep no downloaded bundle in memory
    std::map<std::string, bool> parameters;

    void AddParameter(const std::string& name, bool value) { parameters[name] = value; }
    bool Parameter(const std::string& name) const {
        auto it = parameters.find(name);
        return it != parameters.end() && it->second;
    }

    static FileSystemParameters CreateDefaultEditorFileSystemParameters(std::string packageRoot);
    static FileSystemParameters CreateDefaultBuildinFileSystemParameters(
        std::shared_ptr<DecryptionServices> decryption, std::string rootDirectory);
    static FileSystemParameters CreateDefaultCacheFileSystemParameters(
        std::shared_ptr<IRemoteServices> remote, std::shared_ptr<DecryptionServices> decryption,
        std::string rootDirectory = "");
    static FileSystemParameters CreateDefaultWebRemoteFileSystemParameters(
        std::shared_ptr<IRemoteServices> remote, std::shared_ptr<WebDecryptionServices> decryption,
        bool disableWebCache = false);
};

}  // namespace engine::packages
