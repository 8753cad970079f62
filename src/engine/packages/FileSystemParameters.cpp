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

InitializeParameters InitializeParameters::EditorSimulate(FileSystemParameters editor) {
    InitializeParameters p;
    p.mode = PlayMode::EditorSimulation;
    p.editorFileSystem = std::move(editor);
    return p;
}

InitializeParameters InitializeParameters::Offline(FileSystemParameters builtin) {
    InitializeParameters p;
    p.mode = PlayMode::Offline;
    p.builtinFileSystem = std::move(builtin);
    return p;
}

InitializeParameters InitializeParameters::Host(std::optional<FileSystemParameters> builtin,
                                                FileSystemParameters cache) {
    InitializeParameters p;
    p.mode = PlayMode::Host;
    p.builtinFileSystem = std::move(builtin);
    p.cacheFileSystem = std::move(cache);
    return p;
}

InitializeParameters InitializeParameters::Web(std::optional<FileSystemParameters> webServer,
                                               FileSystemParameters webRemote) {
    InitializeParameters p;
    p.mode = PlayMode::Web;
    p.webServerFileSystem = std::move(webServer);
    p.webRemoteFileSystem = std::move(webRemote);
    return p;
}

}  // namespace engine::packages
