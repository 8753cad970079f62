// The package manager's launch mode: where a launch takes its packages from.
#pragma once

#include <string>

namespace engine::packages {

enum class PlayMode : int {
    EditorSimulation = 0,  // loose-file simulated build, no bundles
    Offline = 1,           // built-in packages only (streaming folder)
    Host = 2,              // remote packages with a local download cache
    Web = 3,               // remote packages, in memory
};

// "EditorSimulation", "Offline", "Host", "Web"; any other value as its number ("5").
inline std::string PlayModeName(PlayMode mode) {
    switch (mode) {
        case PlayMode::EditorSimulation:
            return "EditorSimulation";
        case PlayMode::Offline:
            return "Offline";
        case PlayMode::Host:
            return "Host";
        case PlayMode::Web:
            return "Web";
    }
    return std::to_string(static_cast<int>(mode));
}

}  // namespace engine::packages
