/*
 * Builds the parameter sets for the four kinds of file system. Each factory starts from a
 * default-constructed value, sets the kind and moves its strings and service pointers in, so a
 * field that does not belong to that kind keeps its default and `parameters` starts empty.
 */
#include "engine/packages/FileSystemParameters.h"

namespace engine::packages {

FileSystemParameters FileSystemParameters::CreateDefaultEditorFileSystemParameters(
    std::string packageRoot) {
    FileSystemParameters p;
    p.kind = FileSystemKind::Editor;
    p.rootDirectory = std::move(packageRoot);
    return p;
}

FileSystemParameters FileSystemParameters::CreateDefaultBuildinFileSystemParameters(
    std::shared_ptr<DecryptionServices> decryption, std::string rootDirectory) {
    FileSystemParameters p;
    p.kind = FileSystemKind::Builtin;
    p.rootDirectory = std::move(rootDirectory);
    p.decryptionServices = std::move(decryption);
    return p;
}

FileSystemParameters FileSystemParameters::CreateDefaultCacheFileSystemParameters(
    std::shared_ptr<IRemoteServices> remote, std::shared_ptr<DecryptionServices> decryption,
    std::string rootDirectory) {
    FileSystemParameters p;
    p.kind = FileSystemKind::Cache;
    p.rootDirectory = std::move(rootDirectory);
    p.remoteServices = std::move(remote);
    p.decryptionServices = std::move(decryption);
    return p;
}

// Sets no root directory, because this kind keeps bundles in memory; its decryption goes into
// webDecryptionServices, not the decryptionServices that the built-in and cache factories fill.
FileSystemParameters FileSystemParameters::CreateDefaultWebRemoteFileSystemParameters(
    std::shared_ptr<IRemoteServices> remote, std::shared_ptr<WebDecryptionServices> decryption,
    bool disableWebCache) {
    FileSystemParameters p;
    p.kind = FileSystemKind::WebRemote;
    p.remoteServices = std::move(remote);
    p.webDecryptionServices = std::move(decryption);
    p.disableWebCache = disableWebCache;
    return p;
}

}  // namespace engine::packages
