/*
 * Pairs a play mode with the file systems it runs on. Each factory sets the mode and fills the
 * slots of that mode, leaving the other optionals empty, so mode and slots agree in the result.
 */
#include "engine/packages/InitializeParameters.h"

namespace engine::packages {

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

// An empty `builtin` stays an empty slot, which means a host package without a built-in folder;
// the cache is a required argument.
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
