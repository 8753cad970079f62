// The parameters of a package's initialisation: its play mode and the file systems of that mode.
//
//   auto cache = FileSystemParameters::CreateDefaultCacheFileSystemParameters(remote, decryption);
//   auto op = package->InitializeAsync(InitializeParameters::Host(std::nullopt, cache));
#pragma once

#include <optional>

#include "engine/packages/FileSystemParameters.h"
#include "engine/packages/PlayMode.h"

namespace engine::packages {

// The play mode and its file systems.
struct InitializeParameters {
    PlayMode mode = PlayMode::Offline;
    std::optional<FileSystemParameters> editorFileSystem;     // EditorSimulation
    std::optional<FileSystemParameters> builtinFileSystem;    // Offline; optional in Host
    std::optional<FileSystemParameters> cacheFileSystem;      // Host
    std::optional<FileSystemParameters> webServerFileSystem;  // Web, optional: not supported here
    std::optional<FileSystemParameters> webRemoteFileSystem;  // Web

    static InitializeParameters EditorSimulate(FileSystemParameters editor);
    static InitializeParameters Offline(FileSystemParameters builtin);
    static InitializeParameters Host(std::optional<FileSystemParameters> builtin,
                                     FileSystemParameters cache);
    static InitializeParameters Web(std::optional<FileSystemParameters> webServer,
                                    FileSystemParameters webRemote);
};

}  // namespace engine::packages
