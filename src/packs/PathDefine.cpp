/*
 * Formats the folder of one game's assets as GamePackRootPath, "Game", the id and a closing slash.
 */
#include "packs/PathDefine.h"

#include <fmt/format.h>

#include "engine/log/Log.h"

std::string PathDefine::GameSinglePackPath(int32_t gameId) {
    if (gameId == 0) engine::Log::Error("gameid is 0 !");
    return fmt::format("{0}Game{1}/", GamePackRootPath, gameId);
}
