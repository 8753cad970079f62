// The state of a package-manager operation (initialisation, version request, manifest update,
// downloader, load).
//
//   if (op->Status() == engine::packages::OperationStatus::Failed) Log::Error(op->Error());
#pragma once

#include <string_view>

namespace engine::packages {

enum class OperationStatus { None, Processing, Succeeded, Failed };

constexpr std::string_view OperationStatusName(OperationStatus s) {
    switch (s) {
        case OperationStatus::None:
            return "None";
        case OperationStatus::Processing:
            return "Processing";
        case OperationStatus::Succeeded:
            return "Succeeded";
        case OperationStatus::Failed:
            return "Failed";
    }
    return "Unknown";
}

}  // namespace engine::packages
