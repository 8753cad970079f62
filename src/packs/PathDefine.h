// PathDefine: names of the common packs and the folders under which their asset locations lie.
//
//   auto pkg = PackManager::Ins()->GetPackage(PathDefine::DefaultPackName);
//   std::string entry = PathDefine::DefaultPackPath + "Prefab/Entry.prefab";
//   std::string game = PathDefine::GameSinglePackPath(12);   // "Assets/GameScenes/Game12/"
#pragma once

#include <cstdint>
#include <string>

class PathDefine {
public:
    static inline const std::string DefaultPackPath = "Assets/DefaultPackage/";
    static inline const std::string DefaultPackName = "DefaultPackage";
    static inline const std::string GamePackRootPath = "Assets/GameScenes/";
    static inline const std::string GameCommonPackPath = "Assets/GameScenes/CommonGamePanel/";
    static inline const std::string GameCommonPackName = "CommonGamePanel";
    static inline const std::string GameMovraCommonPackPath = "Assets/GameScenes/CommonMovra/";
    static inline const std::string GameMovraCommonPackName = "CommonMovra";
    static inline const std::string GameFishCommonPackPath = "Assets/GameScenes/CommonFish/";
    static inline const std::string GameFishCommonPackName = "CommonFish";
    static inline const std::string Game2DFishCommonPackPath = "Assets/GameScenes/CommonFish2D/";
    static inline const std::string Game2DFishCommonPackName = "CommonFish2D";

    // "Assets/GameScenes/Game<id>/". An id of 0 is logged as an error straight to the engine's
    // log (whatever DebugHelper::IsDebug says) and still gives its folder.
    static std::string GameSinglePackPath(int32_t gameId);
};
