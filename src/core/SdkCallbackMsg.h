// Bus record of one text from the native SDK side: SDK answers forwarded unchanged and the
// orientation messages (compact JSON with "code" 10001, 10002 or 10003).
#pragma once

#include <string>
#include <utility>

#include "core/IMessage.h"

struct SdkCallbackMsg : IMessage {
    std::string Msg;

    SdkCallbackMsg(std::string oMsg) : Msg(std::move(oMsg)) {}
};
