/*
 * Carries one bundle from a stored file or from bytes in memory to a parsed AssetBundle. An
 * asynchronous load waits either on a step set by After() (ready_, next_, wait_) or on an
 * operation in pending_, and Update() polls whichever is set. The load is over once done_ is true,
 * with bundle_ or error_ set. LoadMemory() and a synchronous LoadFile() finish before they return.
 * Unload() lets go of what the load holds after a failure, at the last Release() and in the
 * destructor.
 */
#include "engine/packages/PackageBundleSource.h"

#include "engine/io/FileStream.h"
#include "engine/log/Log.h"

namespace engine::packages {

PackageBundleSource::PackageBundleSource(ManifestBundle bundle,
                                         std::function<void(const std::string&)> left)
    : info_(std::move(bundle)), left_(std::move(left)) {}

PackageBundleSource::~PackageBundleSource() {
    Unload();
}

bool PackageBundleSource::Update() {
    if (done_) return true;
    if (ready_) {
        if (!ready_()) return false;
        ready_ = nullptr;
        wait_ = nullptr;
        // Moved to a local because the step may call After(), which sets a new next_, or Fail(),
        // whose Unload() clears it; either would destroy the function while it runs.
        auto next = std::move(next_);
        next_ = nullptr;
        // The step may end the load or start a pending one; keep this source alive through it.
        auto self = shared_from_this();
        next();
        return done_;
    }
    if (pending_) {
        if (!pending_->IsDone()) return false;
        bundle_ = pending_->Bundle();
        if (!bundle_) {
            Fail(pending_->Error());
        } else {
            done_ = true;
        }
        pending_.reset();
        return true;
    }
    return done_;
}

float PackageBundleSource::Progress() const {
    if (done_) return 1.0f;
    // Only pending_ reports partial progress; a load waiting in After(), such as a ReadFile(),
    // stays at 0. A failed load gives 1, like a finished one.
    return pending_ ? pending_->Progress() : 0.0f;
}

std::shared_ptr<AssetBundle> PackageBundleSource::Bundle() const {
    return done_ ? bundle_ : nullptr;
}

void PackageBundleSource::Release() {
    if (refs_ > 0 && --refs_ == 0) {
        Unload();
        if (left_) left_(info_.name);
    }
}

void PackageBundleSource::CompleteNow() {
    // A step may start another (a read, then a scrambled file's load): wait for each in turn.
    while (!done_ && ready_ && wait_) {
        wait_();
        Update();
    }
    // The result is collected by the next Update(), which sets done_; until then Bundle() returns
    // null.
    if (!done_ && pending_) pending_->Complete();
}

void PackageBundleSource::Fail(const std::string& why) {
    done_ = true;
    bundle_.reset();
    // Built before Unload(), since why may refer to a string owned by pending_. The fixed prefix
    // keeps error_ non-empty even for an empty reason, which HasFailed() relies on.
    error_ = "cannot load bundle " + info_.name + " (" + info_.file + "): " + why;
    Log::Error(OutsideText(error_));
    Unload();
    if (left_) left_(info_.name);
}

void PackageBundleSource::Loaded(std::shared_ptr<AssetBundle> bundle) {
    bundle_ = std::move(bundle);
    done_ = true;
}

void PackageBundleSource::After(std::function<bool()> ready, std::function<void()> next,
                                std::function<void()> wait) {
    ready_ = std::move(ready);
    next_ = std::move(next);
    wait_ = std::move(wait);
    // Polls at once: if ready already holds, next runs before After() returns, and the load may be
    // over by then.
    Update();
}

void PackageBundleSource::ReadFile(const std::string& path, bool sha,
                                   std::function<bool(const BackgroundRead& read)> accept,
                                   DecryptionServices::BlockDecoder decode) {
    auto read =
        BackgroundRead::Start(path, {.keepBytes = true,
                                     .crc = true,
                                     .sha = sha,
                                     .maxSize = static_cast<uint64_t>(AssetBundle::kMaxFileSize),
                                     .decode = std::move(decode)});
    auto poller = BackgroundRead::CountInFlight(read);
    After([read] { return read->Done(); },
          [this, read, poller, accept = std::move(accept)] {
              // Runs ahead of the error test, so accept also sees a read that failed; if it
              // returns true for one, the load still ends in Fail().
              if (accept && !accept(*read)) return;
              if (!read->Error().empty()) return Fail(read->Error());
              // The pointer shares ownership of the read's buffer but points at the view's first
              // byte, so the buffer can outlive the read object. The CRC32 was taken during the
              // read, so the expected and computed values are both passed in.
              BundleLoadResult r = AssetBundle::LoadFromCheckedBytes(
                  std::shared_ptr<const void>(read->Bytes(), read->View().data()), read->View(),
                  info_.crc32, read->Crc32());
              return r.bundle ? Loaded(r.bundle) : Fail(r.error);
          },
          [read] { read->Wait(); });
}

void PackageBundleSource::LoadFile(const std::string& path,
                                   const std::shared_ptr<DecryptionServices>& decryption,
                                   bool sync) {
    const ManifestBundle& b = info_;
    try {
        if (b.encrypted) {
            if (!decryption) {
                return Fail("the bundle is encrypted and no decryption service is set");
            }
            FileLoadRequest request{b.name, path, b.crc32};
            if (!sync) {
                // With a block decoder the file takes the background read and is decoded block by
                // block; without one, control falls through to the service's own asynchronous
                // load.
                if (auto decode = decryption->AsyncBlockDecoder(request))
                    return ReadFile(path, /*sha=*/false, nullptr, std::move(decode));
            }
            FileLoadResult r = sync ? decryption->LoadAssetBundle(request)
                                    : decryption->LoadAssetBundleAsync(request);
            // Stored before the outcome is looked at, so that Unload() closes the stream if the
            // load fails.
            stream_ = r.stream;
            if (sync) {
                if (r.bundle)
                    Loaded(r.bundle);
                else
                    Fail(r.error.empty() ? "refused" : r.error);
            } else if (r.pending) {
                pending_ = r.pending;
                Update();
            } else {
                Fail(r.error.empty() ? "refused" : r.error);
            }
            return;
        }
        if (!sync) return ReadFile(path, /*sha=*/false);
        auto stream =
            std::make_shared<FileStream>(path, FileMode::Open, FileAccess::Read, FileShare::Read);
        stream_ = stream;
        if (sync) {
            BundleLoadResult r = AssetBundle::LoadFromStream(stream, b.crc32, 0);
            if (r.bundle)
                Loaded(r.bundle);
            else
                Fail(r.error);
        } else {
            pending_ = AssetBundle::LoadFromStreamAsync(stream, b.crc32, 0);
            Update();
        }
    } catch (const std::exception& e) {
        Fail(e.what());
    }
}

void PackageBundleSource::LoadMemory(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                     const std::shared_ptr<WebDecryptionServices>& decryption) {
    if (!bytes) return Fail("no bytes");
    if (!info_.encrypted) {
        BundleLoadResult r = AssetBundle::LoadFromMemory(*bytes, info_.crc32);
        return r.bundle ? Loaded(r.bundle) : Fail(r.error);
    }
    if (!decryption) return Fail("the bundle is encrypted and no web decryption service is set");
    std::vector<uint8_t> copy(*bytes);  // the service decodes in place; the store keeps the file
    try {
        WebLoadResult r = decryption->LoadAssetBundle({info_.name, info_.crc32, copy});
        return r.bundle ? Loaded(r.bundle) : Fail(r.error.empty() ? "refused" : r.error);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}

void PackageBundleSource::Unload() {
    pending_.reset();
    ready_ = nullptr;
    next_ = nullptr;
    wait_ = nullptr;
    // The bundle goes first, while the stream it may have been loaded from is still open.
    if (bundle_) bundle_->Unload();
    if (stream_ && !stream_->IsClosed()) {
        // The destructor calls Unload(), and an exception leaving a destructor ends the program,
        // so a failing close is dropped.
        try {
            stream_->Close();
        } catch (const std::exception&) {
        }
    }
    stream_.reset();
}

}  // namespace engine::packages
