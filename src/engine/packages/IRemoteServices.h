// The URLs of a package's remote files: the main URL of a file and the fallback URL that every
// second try of a failed transfer uses.
//
//   std::string url = remote.GetRemoteMainURL("DefaultPackage.version");
#pragma once

#include <string>

namespace engine::packages {

// URLs of the remote files of one package.
class IRemoteServices {
public:
    virtual ~IRemoteServices() = default;
    virtual std::string GetRemoteMainURL(const std::string& fileName) = 0;
    virtual std::string GetRemoteFallbackURL(const std::string& fileName) = 0;
};

}  // namespace engine::packages
