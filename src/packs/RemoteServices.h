// RemoteServices: the URLs of a package's files on the hot-update host, handed to the package
// manager when a package is initialised in host or web mode.
//
//   auto remote = std::make_shared<RemoteServices>("http://host/res/DefaultPackage", "");
//   remote->GetRemoteMainURL("a.bundle");       // "http://host/res/DefaultPackage/a.bundle"
//   remote->GetRemoteFallbackURL("a.bundle");   // "/a.bundle"
//
// Nothing is escaped or tested; both roots are fixed at construction.
#pragma once

#include <string>

#include "engine/packages/FileSystemParameters.h"

class RemoteServices : public engine::packages::IRemoteServices {
public:
    RemoteServices(std::string defaultHostServer, std::string fallbackHostServer);

    std::string GetRemoteMainURL(const std::string& fileName) override;
    std::string GetRemoteFallbackURL(const std::string& fileName) override;

private:
    const std::string _defaultHostServer;
    const std::string _fallbackHostServer;
};
