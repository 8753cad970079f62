// Bus record of download progress: Tag names the batch (999 for the start-up download),
// Progress is the batch's mean progress, 0 to 1.
#pragma once

#include <cstdint>

#include "core/IMessage.h"

struct LoadMsg : IMessage {
    int32_t Tag;
    float Progress;

    LoadMsg(int32_t oTag, float oProgress) : Tag(oTag), Progress(oProgress) {}
};
