// File transfers in the web build: a page has no disk to stream to, so the download cache
// (host mode) is not available there; its transfers fail at once, saying so. The web play
// mode fetches into memory through WebRequest.
#include "engine/web/FileTransfer.h"

namespace engine {

struct FileTransfer::Job {
    FileTransferOptions options;
    WebResult result;
};

std::shared_ptr<FileTransfer> FileTransfer::Start(FileTransferOptions options) {
    auto job = std::make_shared<Job>();
    job->options = std::move(options);
    job->result.outcome = WebOutcome::DataProcessingError;
    job->result.error =
        "GET " + job->options.url +
        " failed: the web build keeps no download cache on disk; use the web play mode";
    return std::shared_ptr<FileTransfer>(new FileTransfer(std::move(job)));
}

FileTransfer::FileTransfer(std::shared_ptr<Job> job) : job_(std::move(job)) {}
FileTransfer::~FileTransfer() = default;
bool FileTransfer::IsDone() const {
    return true;
}
uint64_t FileTransfer::Received() const {
    return job_->options.rangeStart;
}
uint64_t FileTransfer::Total() const {
    return 0;
}
const WebResult& FileTransfer::Result() const {
    return job_->result;
}
const std::string& FileTransfer::Url() const {
    return job_->options.url;
}
void FileTransfer::Abort() {}
size_t FileTransfer::RunningCount() {
    return 0;
}

}  // namespace engine
