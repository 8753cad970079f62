/*
 * Loads bundles through a memory store: Open uses bytes already held there, fails a synchronous
 * load when there are none, and otherwise starts a fetch whose end either fails the source or
 * loads it.
 */
#include "engine/packages/WebStore.h"

#include "engine/packages/MemoryFetch.h"
#include "engine/packages/PackageBundleSource.h"
#include "engine/packages/PackageSettings.h"

namespace engine::packages {

WebStore::WebStore(const FileSystemParameters& parameters)
    : memory_(std::make_shared<WebMemoryStore>(!parameters.disableWebCache)),
      remote_(parameters.remoteServices),
      decryption_(parameters.webDecryptionServices) {}

Task<std::string> WebStore::ReadFile(std::string fileName, double timeout, bool appendTimeTicks) {
    return ReadRemoteFile(remote_, std::move(fileName), timeout, appendTimeTicks);
}

bool WebStore::Holds(const ManifestBundle& bundle) const {
    return memory_->Get(bundle.file) != nullptr;
}

void WebStore::Open(PackageBundleSource& source, bool sync) {
    const ManifestBundle& b = source.Info();
    if (auto bytes = memory_->Get(b.file)) return source.LoadMemory(bytes, decryption_);
    if (sync) return source.Fail("it is not downloaded yet; a synchronous load cannot fetch it");
    const DownloadFile f = DownloadOf(b, *remote_);
    auto fetch =
        std::make_shared<MemoryFetch>(memory_, f, f.mainUrl, PackageSettings::Get().Timeout(0));
    PackageBundleSource* target = &source;
    // Both lambdas share ownership of the fetch, which keeps it alive after this call returns.
    source.After([fetch] { return fetch->Poll(); },
                 [target, fetch, decryption = decryption_] {
                     if (!fetch->Succeeded()) return target->Fail(fetch->Error());
                     // The bytes come from the fetch and not from memory_, because with
                     // disableWebCache set the store's Put keeps nothing and a lookup would give
                     // null.
                     target->LoadMemory(fetch->Bytes(), decryption);
                 });
}

}  // namespace engine::packages
