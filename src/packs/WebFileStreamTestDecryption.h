// Descrambling service of the web store: decodes a whole downloaded bundle file in memory with
// BundleStream::KEY and loads the bundle from it.
//
//   WebFileStreamTestDecryption services;
//   auto r = services.LoadAssetBundle({"ui", crc, bytes});   // bytes are decoded in place
#pragma once

#include "engine/packages/DecryptionServices.h"

class WebFileStreamTestDecryption : public engine::packages::WebDecryptionServices {
public:
    WebFileStreamTestDecryption() = default;

    // Decodes the whole array in place with BundleStream::KEY and loads the bundle from it.
    engine::packages::WebLoadResult LoadAssetBundle(
        const engine::packages::WebLoadRequest& request) override;
};
