#include "engine/packages/Downloader.h"

#include <algorithm>
#include <utility>

#include "engine/log/Log.h"
#include "engine/loop/FrameLoop.h"
#include "engine/packages/PackageSettings.h"

namespace engine::packages {

Downloader::Downloader(std::shared_ptr<FileStore> store, std::vector<DownloadFile> files,
                       int maxParallel, int retries, double noDataTimeout)
    : store_(std::move(store)),
      files_(std::move(files)),
      maxParallel_(std::max(1, maxParallel)),
      retries_(std::max(0, retries)),
      noDataTimeout_(PackageSettings::Get().Timeout(noDataTimeout)) {
    for (const auto& f : files_) totalBytes_ += static_cast<int64_t>(f.check.size);
}

Downloader::~Downloader() {
    if (pollerId_) FrameLoop::Instance().RemovePoller(pollerId_);
    for (auto& s : slots_) {
        if (s.fetch) s.fetch->Abort();
    }
}

int64_t Downloader::CurrentDownloadBytes() const {
    int64_t bytes = finishedBytes_;
    for (const auto& s : slots_) {
        if (s.fetch) bytes += static_cast<int64_t>(s.fetch->Received());
    }
    return std::min(bytes, totalBytes_);
}

float Downloader::Progress() const {
    if (IsDone()) return 1.0f;
    if (!begun_ || totalBytes_ <= 0) return 0.0f;
    const double p = static_cast<double>(CurrentDownloadBytes()) / static_cast<double>(totalBytes_);
    return static_cast<float>(std::min(p, 0.999999));
}

int Downloader::ActiveCount() const {
    return static_cast<int>(slots_.size());
}

void Downloader::BeginDownload() {
    if (begun_) return;
    begun_ = true;
    status_ = OperationStatus::Processing;
    if (files_.empty()) {
        Finish(OperationStatus::Succeeded, "");
        return;
    }
    std::weak_ptr<char> alive = alive_;
    pollerId_ =
        FrameLoop::Instance().AddPoller([this, alive] { return !alive.expired() && Pump(); });
    Pump();
    // Started work: the real-time loop runs the next frame at once instead of sleeping a tick
    // (a downloader begun at the update step misses this frame's I/O step).
    FrameLoop::Instance().NoteProgress();
}

namespace {

// A fallback from an empty root ("" + "/" + name, as the web store's is) names no host: a try
// there could only fail at once and hide the cause of the last real try.
bool HasFallback(const DownloadFile& f) {
    return !f.fallbackUrl.empty() && f.fallbackUrl != "/" + f.name;
}

}  // namespace

void Downloader::StartTry(Slot& slot) {
    const DownloadFile& f = files_[slot.file];
    // Tries alternate: main URL first and third, fallback URL second and fourth; without a
    // fallback every try goes to the main URL.
    const bool fallback = slot.tries % 2 == 1 && HasFallback(f);
    const std::string& url = fallback ? f.fallbackUrl : f.mainUrl;
    ++slot.tries;
    slot.retryAt = -1;
    slot.fetch = store_->Fetch(f, url, noDataTimeout_);
}

void Downloader::Finish(OperationStatus status, std::string error) {
    status_ = status;
    error_ = std::move(error);
    for (auto& s : slots_) {
        if (s.fetch) s.fetch->Abort();
    }
    slots_.clear();
    if (pollerId_) {
        FrameLoop::Instance().RemovePoller(pollerId_);
        pollerId_ = 0;
    }
    if (status == OperationStatus::Succeeded && onSucceeded_)
        std::exchange(onSucceeded_, nullptr)();
}

bool Downloader::Pump() {
    if (status_ != OperationStatus::Processing) return false;
    const double now = FrameLoop::Instance().UnscaledTime();
    for (size_t i = 0; i < slots_.size();) {
        Slot& s = slots_[i];
        if (!s.fetch) {
            if (now >= s.retryAt) StartTry(s);
            ++i;
            continue;
        }
        if (!s.fetch->Poll()) {
            ++i;
            continue;
        }
        const DownloadFile& f = files_[s.file];
        if (s.fetch->Succeeded()) {
            finishedBytes_ += static_cast<int64_t>(f.check.size);
            ++finishedCount_;
            slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        const std::string why = s.fetch->Error();
        const bool canRetry = s.fetch->CanRetry();
        s.fetch.reset();
        if (s.tries > retries_ || !canRetry) {
            // A fault of this machine (a full disk) is not the host's: trying again cannot help.
            Finish(OperationStatus::Failed,
                   "Downloader::BeginDownload(): " + f.name + " failed after " +
                       std::to_string(s.tries) + " tries: " + why +
                       (canRetry ? "; check the network and the host"
                                 : "; another try cannot help: mend the cause first"));
            Log::Error(OutsideText(error_));
            return false;
        }
        Log::Warning("Downloader::BeginDownload(): try " + std::to_string(s.tries) + " of " +
                     f.name + " failed, trying again: " + OutsideText(why));
        s.retryAt = now + PackageSettings::Get().retryDelay;
        ++i;
    }
    while (static_cast<int>(slots_.size()) < maxParallel_ && nextFile_ < files_.size()) {
        Slot slot;
        slot.file = nextFile_++;
        slots_.push_back(std::move(slot));
        StartTry(slots_.back());
    }
    if (slots_.empty() && nextFile_ >= files_.size()) {
        Finish(OperationStatus::Succeeded, "");
        return false;
    }
    return std::any_of(slots_.begin(), slots_.end(),
                       [](const Slot& s) { return s.fetch && s.fetch->InFlight(); });
}

}  // namespace engine::packages
