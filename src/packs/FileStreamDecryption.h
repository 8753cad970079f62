// Descrambling services for bundles the manifest marks as encrypted. A scrambled bundle is the
// bundle file with every byte XOR one key byte (no header, same size), so decoding may start at
// any offset and is the same operation as scrambling.
//   FileStreamDecryption          files of the built-in folder and the download cache
//   BundleStream                  a file stream whose block read decodes what it delivers
//                                 (BundleStream.h)
//   WebFileStreamTestDecryption   bundles of the web store, decoded in memory
//                                 (WebFileStreamTestDecryption.h)
// This header includes the other two; the three classes share FileStreamDecryption.cpp.
//
//   FileStreamDecryption services;
//   auto r = services.LoadAssetBundle({"ui", "/cache/DefaultPackage/ab12....bundle", crc});
//   if (r.bundle) { ... }   // the package manager keeps r.stream open while the bundle is loaded
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/packages/DecryptionServices.h"
#include "packs/BundleStream.h"
#include "packs/WebFileStreamTestDecryption.h"

class FileStreamDecryption : public engine::packages::DecryptionServices {
public:
    FileStreamDecryption() = default;

    // Opens a BundleStream (mode Open, access Read, share Read) and loads the bundle from it in
    // 1024-byte block reads. A file that cannot be opened throws IOError and leaves no stream open.
    engine::packages::FileLoadResult LoadAssetBundle(
        const engine::packages::FileLoadRequest& request) override;
    engine::packages::FileLoadResult LoadAssetBundleAsync(
        const engine::packages::FileLoadRequest& request) override;
    // Not offered for scrambled files: always throws NotImplementedError.
    std::vector<uint8_t> ReadFileData(const engine::packages::FileLoadRequest& request) override;
    std::string ReadFileText(const engine::packages::FileLoadRequest& request) override;
    // XOR with the key that is in force now, for asynchronous loads on a worker thread.
    BlockDecoder AsyncBlockDecoder(const engine::packages::FileLoadRequest& request) override;

private:
    static uint32_t GetManagedReadBufferSize();
};
