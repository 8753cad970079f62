#include "engine/packages/PackageSettings.h"

namespace engine::packages {

namespace {
PackageSettings& Current() {
    static PackageSettings settings;
    return settings;
}
}  // namespace

const PackageSettings& PackageSettings::Get() { return Current(); }
void PackageSettings::Set(const PackageSettings& settings) { Current() = settings; }

}  // namespace engine::packages
