/*
 * Opens a regular file through POSIX calls, holds an flock on it while the descriptor is open, and
 * serves small reads from a read-ahead buffer. After a refill the descriptor's offset, mirrored in
 * filePos_, lies beyond what the caller has consumed, so the caller's position is filePos_ less
 * the unread bytes. Writes are unbuffered: they first drop the read-ahead, so that their bytes
 * land where the caller stands, and leave nothing for Close to flush.
 */
#include "engine/io/FileStream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace engine {

namespace {

std::string ModeName(FileMode mode) {
    switch (mode) {
        case FileMode::CreateNew:
            return "CreateNew";
        case FileMode::Create:
            return "Create";
        case FileMode::Open:
            return "Open";
        case FileMode::OpenOrCreate:
            return "OpenOrCreate";
        case FileMode::Truncate:
            return "Truncate";
        case FileMode::Append:
            return "Append";
    }
    return "?";
}

bool Writes(FileAccess access) {
    return access != FileAccess::Read;
}

}  // namespace

// Append gets Write here because the constructor below refuses it with any other access.
FileStream::FileStream(const std::string& path, FileMode mode)
    : FileStream(path, mode, mode == FileMode::Append ? FileAccess::Write : FileAccess::ReadWrite,
                 FileShare::Read) {}

// The destructor does not run when a constructor throws, so the refusals after the open close the
// local descriptor by hand. fd_ is set only once the file type and the lock are settled.
FileStream::FileStream(const std::string& path, FileMode mode, FileAccess access, FileShare share,
                       int32_t bufferSize)
    : path_(path), access_(access), bufferSize_(bufferSize > 0 ? bufferSize : kDefaultBufferSize) {
    auto refuse = [&](const std::string& why) {
        throw IOError("FileStream::FileStream(): cannot open '" + path + "': " + why);
    };
    if (path.empty()) refuse("the path is empty");
    bool creates = mode == FileMode::CreateNew || mode == FileMode::Create ||
                   mode == FileMode::OpenOrCreate || mode == FileMode::Append;
    // Read access passes only with Open and OpenOrCreate; the latter may then create an empty file
    // and read 0 bytes from it.
    if (!Writes(access) && mode != FileMode::Open && mode != FileMode::OpenOrCreate) {
        refuse("mode " + ModeName(mode) + " needs write access");
    }
    if (mode == FileMode::Append && access != FileAccess::Write)
        refuse("mode Append needs access Write only");

    int flags = O_CLOEXEC | O_NONBLOCK;  // a pipe in the file's place is refused, never waited on
    flags |= access == FileAccess::Read    ? O_RDONLY
             : access == FileAccess::Write ? O_WRONLY
                                           : O_RDWR;
    if (creates) flags |= O_CREAT;
    if (mode == FileMode::CreateNew) flags |= O_EXCL;
    if (mode == FileMode::Create || mode == FileMode::Truncate) flags |= O_TRUNC;
    append_ = mode == FileMode::Append;
    if (append_) flags |= O_APPEND;

    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        // Saved first, because building the message may change errno.
        int err = errno;
        if (err == ENOENT && mode == FileMode::Open) refuse("no such file");
        if (err == EEXIST) refuse("the file exists already (mode CreateNew)");
        refuse(std::strerror(err));
    }
    struct stat st {};
    // Asks the descriptor, not the path, so the answer is about the very file that was opened. A
    // directory opened for reading gets this far and is refused here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        refuse("not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Share mode as an advisory lock: readers that refuse writers share the lock; anything that
    // writes, or refuses readers, holds it alone. Full sharing takes no lock.
    int lock = 0;
    bool othersWrite = share == FileShare::Write || share == FileShare::ReadWrite;
    bool othersRead = share == FileShare::Read || share == FileShare::ReadWrite;
    // Read access sharing Read gives LOCK_SH, so several such readers coexist. Write access
    // sharing Read gives LOCK_EX, which also turns those readers away, since their shared lock
    // conflicts with it. An opener sharing ReadWrite asks for no lock and so meets no conflict.
    if (!othersRead || (Writes(access) && !othersWrite))
        lock = LOCK_EX;
    else if (!othersWrite)
        lock = LOCK_SH;
    // LOCK_NB fails at once instead of waiting for the holder. flock belongs to the open file
    // description, so two streams in one process conflict just as two processes do.
    if (lock != 0 && ::flock(fd, lock | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            refuse("the file is in use by another opener that does not share it");
        refuse(std::strerror(err));
    }
    fd_ = fd;
    // O_APPEND leaves the initial offset at 0; moving to the end makes Position() right before the
    // first write.
    if (append_) filePos_ = ::lseek(fd_, 0, SEEK_END);
    // A write-only stream gets no buffer, and Read takes the null pointer as the sign of missing
    // read access.
    if (access != FileAccess::Write)
        buffer_ = std::make_unique<uint8_t[]>(static_cast<size_t>(bufferSize_));
}

FileStream::~FileStream() {
    Close();
}

void FileStream::Close() {
    if (fd_ >= 0) {
        ::close(fd_);  // releases the lock too
        fd_ = -1;
    }
    bufferPos_ = bufferEnd_ = 0;
}

void FileStream::CheckOpen(const char* what) const {
    if (fd_ < 0)
        throw IOError(std::string("FileStream::") + what + "(): '" + path_ + "' is closed");
}

void FileStream::Fail(const char* what, int err) const {
    throw IOError(std::string("FileStream::") + what + "(): '" + path_ +
                  "': " + std::strerror(err));
}

bool FileStream::CanRead() const {
    return fd_ >= 0 && access_ != FileAccess::Write;
}
bool FileStream::CanSeek() const {
    return fd_ >= 0;
}
bool FileStream::CanWrite() const {
    return fd_ >= 0 && access_ != FileAccess::Read;
}

// May deliver less than count before the end of the file: with 10 bytes unread, a request for 100
// returns 10 and the next call goes to the file. For a positive count, only 0 means the end.
int32_t FileStream::Read(uint8_t* array, int32_t offset, int32_t count) {
    CheckOpen("Read");
    CheckRange(offset, count, "FileStream::Read()");
    if (!buffer_)
        throw IOError("FileStream::Read(): '" + path_ + "' was opened without read access");
    uint8_t* out = array + offset;
    int32_t avail = bufferEnd_ - bufferPos_;
    if (avail > 0) {
        int32_t n = count < avail ? count : avail;
        std::memcpy(out, buffer_.get() + bufferPos_, static_cast<size_t>(n));
        bufferPos_ += n;
        return n;
    }
    if (count == 0) return 0;
    // Large reads bypass the buffer; small ones refill it.
    uint8_t* target = count >= bufferSize_ ? out : buffer_.get();
    size_t want = static_cast<size_t>(count >= bufferSize_ ? count : bufferSize_);
    ssize_t got;
    do {
        got = ::read(fd_, target, want);
    } while (got < 0 && errno == EINTR);
    if (got < 0) Fail("Read", errno);
    filePos_ += got;
    if (target == out) return static_cast<int32_t>(got);
    bufferPos_ = 0;
    bufferEnd_ = static_cast<int32_t>(got);
    // At the end of the file got is 0, so the buffer stays empty and a later call asks the file
    // again, finding bytes added since.
    int32_t n = count < bufferEnd_ ? count : bufferEnd_;
    std::memcpy(out, buffer_.get(), static_cast<size_t>(n));
    bufferPos_ = n;
    return n;
}

// With 65536 bytes buffered from offset 0 and 1000 consumed, 64536 are ahead, so the offset
// returns to 1000. Without read-ahead it makes no system call.
void FileStream::DiscardReadAhead() {
    int32_t ahead = bufferEnd_ - bufferPos_;
    if (ahead > 0) {
        filePos_ -= ahead;
        if (::lseek(fd_, filePos_, SEEK_SET) < 0) Fail("Seek", errno);
    }
    bufferPos_ = bufferEnd_ = 0;
}

void FileStream::Write(const uint8_t* array, int32_t offset, int32_t count) {
    CheckOpen("Write");
    CheckRange(offset, count, "FileStream::Write()");
    if (access_ == FileAccess::Read)
        throw IOError("FileStream::Write(): '" + path_ + "' was opened for reading only");
    DiscardReadAhead();
    const uint8_t* p = array + offset;
    size_t left = static_cast<size_t>(count);
    // One call may take only part of the bytes. If a later one fails, the earlier parts stay in
    // the file and filePos_ has counted them.
    while (left > 0) {
        ssize_t put = ::write(fd_, p, left);
        if (put < 0) {
            if (errno == EINTR) continue;
            Fail("Write", errno);
        }
        p += put;
        left -= static_cast<size_t>(put);
        filePos_ += put;
    }
    // Under O_APPEND the kernel writes at the current end, wherever the offset was. After Seek(0),
    // 10 bytes added to a 100-byte file make the sum 10, while the real offset is 110.
    if (append_) filePos_ = ::lseek(fd_, 0, SEEK_CUR);
}

int64_t FileStream::Position() const {
    CheckOpen("Position");
    return filePos_ - (bufferEnd_ - bufferPos_);
}

int64_t FileStream::Length() const {
    CheckOpen("Length");
    struct stat st {};
    if (::fstat(fd_, &st) != 0) Fail("Length", errno);
    return st.st_size;
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
    CheckOpen("Seek");
    int64_t base = origin == SeekOrigin::Begin     ? 0
                   : origin == SeekOrigin::Current ? Position()
                                                   : Length();
    // Comparing with -base avoids a sum below zero: from base 100, -100 reaches 0 and -101 is
    // refused.
    if (offset < -base) {
        throw IOError("FileStream::Seek(): '" + path_ + "': position before the start (" +
                      std::to_string(offset) + " from " + std::to_string(base) + ")");
    }
    int64_t target = base + offset;
    // A seek inside the buffered bytes only moves the read position.
    int64_t bufferStart = filePos_ - bufferEnd_;
    if (bufferEnd_ > 0 && target >= bufferStart && target <= filePos_) {
        bufferPos_ = static_cast<int32_t>(target - bufferStart);
        return target;
    }
    // The fields change only after lseek succeeds, so a failed seek keeps the old position and
    // buffer.
    if (::lseek(fd_, target, SEEK_SET) < 0) Fail("Seek", errno);
    filePos_ = target;
    bufferPos_ = bufferEnd_ = 0;
    return target;
}

}  // namespace engine
