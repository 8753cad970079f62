// Bus record asking for a notice dialog: Code (a server code, -110 for a forced update), Msg
// (the text to show; none when the server or the update answer gave none) and Value (any object
// or none; a copy of the record refers to the same object).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/IMessage.h"

struct NoticeMsg : IMessage {
    int32_t Code;
    std::optional<std::string> Msg;
    std::shared_ptr<void> Value;

    NoticeMsg(int32_t oCode, std::optional<std::string> oMsg, std::shared_ptr<void> oValue)
        : Code(oCode), Msg(std::move(oMsg)), Value(std::move(oValue)) {}
};
