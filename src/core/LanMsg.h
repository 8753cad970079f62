// Bus record of a language label: idLabel and its text idName (none when the sender has none).
// Nothing in the launcher publishes or handles it; it is there for the downloaded game code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/IMessage.h"

struct LanMsg : IMessage {
    int32_t idLabel;
    std::optional<std::string> idName;

    LanMsg(int32_t oLabel, std::optional<std::string> oName)
        : idLabel(oLabel), idName(std::move(oName)) {}
};
