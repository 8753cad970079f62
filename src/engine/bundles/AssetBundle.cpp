/*
 * Turns bytes with a matching CRC32 into named assets, from memory or from a stream read in
 * blocks. Blocking and pending stream loads run the same operation: Start checks the stream and
 * allocates the buffer, Step reads and extends the checksum, and after the last byte the sum is
 * compared, the layout parsed and the outcome recorded by Finish. Layout faults travel as
 * BundleError up to the load functions, which return them as text. Text and template assets view
 * the shared buffer and keep it alive, even after the bundle is gone.
 */
#include "engine/bundles/AssetBundle.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "engine/bundles/BundleFormat.h"
#include "engine/loop/FrameLoop.h"
#include "engine/scene/Template.h"

namespace engine {

BundleError::~BundleError() = default;

namespace {

std::string Hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

// Starting from 0 and feeding blocks in order gives the same sum as one pass over all the bytes,
// which lets Step check the data as it arrives.
uint32_t Crc32(uint32_t running, const uint8_t* data, size_t size) {
    return static_cast<uint32_t>(crc32_z(running, data, size));
}

std::string ChecksumMismatch(const char* fn, uint32_t expected, uint32_t actual) {
    return std::string(fn) + "checksum mismatch: expected " + Hex32(expected) +
           ", the bytes give " + Hex32(actual) +
           " (damaged file or wrong key); download the bundle again or check its key";
}

constexpr const char* kDamagedRemedy =
    "; the file is damaged or not a bundle: download it again or rebuild it with the pack tool";

}  // namespace

// ---- parsing ----------------------------------------------------------------------------------

std::shared_ptr<AssetBundle> AssetBundle::Parse(std::span<const uint8_t> bytes) {
    auto copy = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
    // The view is made before the pointer is moved away. Moving the pointer leaves the vector
    // where it is, so the view stays good.
    const std::span<const uint8_t> view(*copy);
    return Parse(std::move(copy), view);
}

std::shared_ptr<AssetBundle> AssetBundle::Parse(std::shared_ptr<const void> owner,
                                                std::span<const uint8_t> bytes) {
    try {
        return ParseLayout(owner, bytes);
    } catch (const BundleError& e) {
        throw BundleError(std::string("AssetBundle::Parse(): ") + e.what() + kDamagedRemedy);
    }
}

// The header takes 16 bytes, then comes the table, then the data. A table row is 20 fixed bytes
// plus the name, and its offset counts from the start of the file. One asset with a 10-letter name
// makes a 30-byte table, so the data area starts at 46.
std::shared_ptr<AssetBundle> AssetBundle::ParseLayout(const std::shared_ptr<const void>& owner,
                                                      std::span<const uint8_t> bytes) {
    using namespace bundle_format;
    if (static_cast<uint64_t>(bytes.size()) > static_cast<uint64_t>(kMaxFileSize)) {
        throw BundleError("" + std::to_string(bytes.size()) +
                          " bytes is larger than the limit of " + std::to_string(kMaxFileSize));
    }
    ByteReader r(bytes, "header");
    auto magic = r.Take(4, "magic");
    if (std::memcmp(magic.data(), kMagic, 4) != 0)
        throw BundleError("not a bundle file (bad magic)");
    uint16_t version = r.U16("format version");
    if (version != kVersion) {
        throw BundleError("format version unsupported: " + std::to_string(version) + " (expected " +
                          std::to_string(kVersion) + ")");
    }
    if (r.U16("flags") != 0) throw BundleError("unknown flags set");
    uint32_t count = r.U32("asset count");
    uint32_t tableBytes = r.U32("table size");
    if (count > kMaxAssets) {
        throw BundleError("asset count " + std::to_string(count) + " exceeds the limit of " +
                          std::to_string(kMaxAssets));
    }
    // This reader sees only the table's bytes, so no row can run on into the data area. Taking
    // them also moves r to the first data byte, which the next line records.
    ByteReader table(r.Take(tableBytes, "asset table"), "asset table");
    const uint64_t dataStart = r.Position();
    const uint64_t fileSize = bytes.size();

    // The constructor is private, so std::make_shared cannot be used.
    std::shared_ptr<AssetBundle> bundle(new AssetBundle());
    for (uint32_t i = 0; i < count; ++i) {
        auto kindByte = table.U8("asset kind");
        auto kind = AssetKindFromByte(kindByte);
        if (!kind)
            throw BundleError("asset " + std::to_string(i) + " has unknown kind " +
                              std::to_string(kindByte));
        if (table.U8("reserved byte") != 0)
            throw BundleError("asset " + std::to_string(i) + ": reserved byte set");
        uint16_t nameLength = table.U16("name length");
        uint64_t offset = table.U64("data offset");
        uint64_t size = table.U64("data size");
        if (nameLength == 0 || nameLength > kMaxNameLength) {
            throw BundleError("asset " + std::to_string(i) + ": name length " +
                              std::to_string(nameLength) + " out of range (1 to " +
                              std::to_string(kMaxNameLength) + ")");
        }
        auto nameBytes = table.Take(nameLength, "asset name");
        std::string name(reinterpret_cast<const char*>(nameBytes.data()), nameBytes.size());
        if (name.find('\0') != std::string::npos)
            throw BundleError("asset " + std::to_string(i) + ": name holds a NUL byte");
        // Compares size with the room left instead of adding, since the sum could wrap. With a
        // 100-byte file, offset 90 and size 2^64 - 50, the sum would wrap to 40 and pass, while
        // 100 - 90 = 10 refuses it. The subtraction cannot go below zero because offset > fileSize
        // is tested first.
        if (offset < dataStart || offset > fileSize || size > fileSize - offset) {
            throw BundleError("asset '" + name + "': data at " + std::to_string(offset) + " (+" +
                              std::to_string(size) + " bytes) lies outside the data area " +
                              std::to_string(dataStart) + ".." + std::to_string(fileSize));
        }
        auto data = bytes.subspan(static_cast<size_t>(offset), static_cast<size_t>(size));
        Entry entry{*kind, nullptr, nullptr, nullptr};
        // Audio is decoded now, so one clip that fails to decode refuses the whole bundle. The
        // fault is rethrown as BundleError, the type that Parse and the load functions catch.
        if (*kind == AssetKind::Audio) {
            try {
                entry.audio = std::make_shared<const AudioClip>(AudioClip::Decode(data, name));
            } catch (const AudioError& e) {
                throw BundleError(e.what());
            }
        } else {
            // Only the JSON syntax is checked here; whether it forms a valid template is found out
            // when LoadTemplate parses it.
            if (*kind == AssetKind::Template && !nlohmann::json::accept(data.begin(), data.end())) {
                throw BundleError("template '" + name + "' is not valid JSON");
            }
            entry.bytes = std::make_shared<const TextAsset>(name, owner, data);
        }
        // On a duplicate name emplace inserts nothing and returns false.
        if (!bundle->assets_.emplace(name, std::move(entry)).second) {
            throw BundleError("asset '" + name + "' appears twice");
        }
    }
    // The count and the table size must agree exactly; leftover bytes mean that one of them is
    // wrong.
    if (table.Remaining() != 0) {
        throw BundleError("" + std::to_string(table.Remaining()) +
                          " stray bytes after the asset table");
    }
    return bundle;
}

BundleLoadResult AssetBundle::LoadFromMemory(std::span<const uint8_t> bytes, uint32_t crc) {
    uint32_t actual = Crc32(0, bytes.data(), bytes.size());
    // Compared before parsing, so damaged bytes or a wrong key are reported as such and not as
    // some layout fault they happen to cause.
    if (actual != crc)
        return {nullptr, ChecksumMismatch("AssetBundle::LoadFromMemory(): ", crc, actual)};
    try {
        return {Parse(bytes), {}};
    } catch (const BundleError& e) {
        return {nullptr, e.what()};
    }
}

BundleLoadResult AssetBundle::LoadFromCheckedBytes(std::shared_ptr<const void> owner,
                                                   std::span<const uint8_t> bytes, uint32_t crc,
                                                   uint32_t actual) {
    // The sum is not computed again, so actual must cover exactly these bytes.
    if (actual != crc)
        return {nullptr, ChecksumMismatch("AssetBundle::LoadFromCheckedBytes(): ", crc, actual)};
    try {
        return {Parse(std::move(owner), bytes), {}};
    } catch (const BundleError& e) {
        return {nullptr, e.what()};
    }
}

BundleLoadResult AssetBundle::LoadFromStream(std::shared_ptr<Stream> stream, uint32_t crc,
                                             uint32_t readBufferSize) {
    std::shared_ptr<BundleLoadOperation> op(
        new BundleLoadOperation(std::move(stream), crc, readBufferSize));
    op->Start();
    // Does nothing when Start has already refused the stream, because the operation is then done.
    op->Complete();
    return op->Result();
}

std::shared_ptr<BundleLoadOperation> AssetBundle::LoadFromStreamAsync(
    std::shared_ptr<Stream> stream, uint32_t crc, uint32_t readBufferSize) {
    std::shared_ptr<BundleLoadOperation> op(
        new BundleLoadOperation(std::move(stream), crc, readBufferSize));
    op->Start();
    // The first slice is read inside the call. A 20 MiB bundle gets 8 MiB here and the remaining 8
    // and 4 MiB in two later polls.
    if (!op->IsDone()) op->Step(kAsyncBytesPerFrame);
    if (!op->IsDone()) {
        // A weak pointer, so the frame loop does not keep the load alive: dropping the last handle
        // abandons it, and the destructor removes the poller.
        std::weak_ptr<BundleLoadOperation> weak = op;
        op->pollerId_ = FrameLoop::Instance().AddPoller([weak] {
            // The strong pointer keeps the operation alive during Step. When that step finishes
            // the load, Finish removes this very poller, so the frame loop has to accept a removal
            // from inside the callback.
            if (auto self = weak.lock()) {
                if (!self->IsDone()) self->Step(kAsyncBytesPerFrame);
            }
            return false;  // the work is done inside the poll; nothing stays in flight
        });
    }
    return op;
}

// ---- the bundle -------------------------------------------------------------------------------

AssetBundle::~AssetBundle() {
    // After Unload the stream is still held, so Close runs a second time here; a Stream must
    // accept that.
    if (stream_) stream_->Close();
}

void AssetBundle::Unload() {
    // Frees only the bundle's own references. Pointers from Find end here, while shared assets
    // already handed out live on.
    assets_.clear();
    if (stream_) stream_->Close();
    loaded_ = false;
}

// A name of another kind is treated like an unknown one. The result points into the map, so it
// must not be kept beyond Unload.
const AssetBundle::Entry* AssetBundle::Find(const std::string& name, AssetKind kind) const {
    auto it = assets_.find(name);
    return it != assets_.end() && it->second.kind == kind ? &it->second : nullptr;
}

bool AssetBundle::Contains(const std::string& name) const {
    return assets_.count(name) != 0;
}

std::optional<AssetKind> AssetBundle::KindOf(const std::string& name) const {
    auto it = assets_.find(name);
    if (it == assets_.end()) return std::nullopt;
    return it->second.kind;
}

std::vector<std::string> AssetBundle::AssetNames() const {
    std::vector<std::string> names;
    names.reserve(assets_.size());
    // The map iterates in key order, which gives the sorted list the header promises.
    for (const auto& [name, entry] : assets_) names.push_back(name);
    return names;
}

std::shared_ptr<const TextAsset> AssetBundle::LoadText(const std::string& name) const {
    const Entry* e = Find(name, AssetKind::Text);
    return e ? e->bytes : nullptr;
}

std::optional<std::string> AssetBundle::TemplateText(const std::string& name) const {
    const Entry* e = Find(name, AssetKind::Template);
    if (!e) return std::nullopt;
    return std::string(e->bytes->Text());
}

std::shared_ptr<const Template> AssetBundle::LoadTemplate(const std::string& name) const {
    const Entry* e = Find(name, AssetKind::Template);
    if (!e) return nullptr;
    // Parsed on first request and then shared by later calls. If parsing throws, the field stays
    // null and the next call tries again. This const method writes to the entry, so it is not for
    // concurrent use.
    if (!e->parsed) e->parsed = Template::Parse(std::string(e->bytes->Text()), name);
    return e->parsed;
}

std::shared_ptr<const AudioClip> AssetBundle::LoadAudio(const std::string& name) const {
    const Entry* e = Find(name, AssetKind::Audio);
    return e ? e->audio : nullptr;
}

// ---- pending loads ----------------------------------------------------------------------------

BundleLoadOperation::BundleLoadOperation(std::shared_ptr<Stream> stream, uint32_t crc,
                                         uint32_t readBufferSize)
    : stream_(std::move(stream)),
      crc_(crc),
      blockSize_(readBufferSize == 0 ? AssetBundle::kDefaultReadBufferSize
                                     : std::min<uint32_t>(readBufferSize, 1u << 30)) {}

BundleLoadOperation::~BundleLoadOperation() {
    // Matters for a load dropped before its end; Finish has already set the id to 0 otherwise.
    if (pollerId_ != 0) FrameLoop::Instance().RemovePoller(pollerId_);
}

float BundleLoadOperation::Progress() const {
    // A refused load also reports 1, so success is told by the bundle and not by the progress.
    if (done_) return 1.0f;
    // The length is 0 until Start has read it, which would divide by zero. With 8 of 20 MiB read
    // the result is 0.4.
    return length_ > 0
               ? static_cast<float>(static_cast<double>(read_) / static_cast<double>(length_))
               : 0.0f;
}

// Prepares the load without reading any data. Each refusal goes through Finish, after which Step
// and Complete have nothing to do.
void BundleLoadOperation::Start() {
    if (!stream_)
        return Finish("BundleLoadOperation::Start(): no stream given; pass an open stream");
    try {
        if (!stream_->CanRead() || !stream_->CanSeek()) {
            return Finish(
                "BundleLoadOperation::Start(): the stream must be readable and seekable; open the "
                "file for reading");
        }
        length_ = stream_->Length();
        if (length_ < 0 || length_ > AssetBundle::kMaxFileSize) {
            return Finish("BundleLoadOperation::Start(): stream length " + std::to_string(length_) +
                          " is outside 0.." + std::to_string(AssetBundle::kMaxFileSize));
        }
        // The load covers the whole stream, wherever its position was when it was handed in.
        stream_->Seek(0, SeekOrigin::Begin);
        // A failed allocation lands in the catch below as well and becomes a refusal with its
        // text.
        bytes_ = std::shared_ptr<uint8_t[]>(new uint8_t[static_cast<size_t>(length_)]);
    } catch (const std::exception& e) {
        Finish(std::string("BundleLoadOperation::Start(): reading the stream failed: ") + e.what());
    }
}

void BundleLoadOperation::Step(int64_t budget) {
    if (done_) return;
    try {
        // The budget is tested only between blocks, and a block is cut by the total length but not
        // by stop. With budget 100, blocks of 64 and length 1000, full reads take 64 + 64 = 128
        // bytes.
        int64_t stop = std::min(length_, read_ + budget);
        while (read_ < stop) {
            // Fits in 32 bits because the constructor caps the block size at 2^30.
            int32_t want = static_cast<int32_t>(std::min<int64_t>(blockSize_, length_ - read_));
            uint8_t* block = bytes_.get() + read_;
            int32_t got = stream_->Read(block, 0, want);
            // A short read is fine and the loop asks again; only zero or less before the promised
            // length counts as truncated.
            if (got <= 0) {
                return Finish("BundleLoadOperation::Step(): the stream ended after " +
                              std::to_string(read_) + " of " + std::to_string(length_) +
                              " bytes (truncated file); download the bundle again");
            }
            if (got > want)
                return Finish(
                    "BundleLoadOperation::Step(): the stream delivered more bytes than asked for; "
                    "its Read() is broken");
            running_ = Crc32(running_, block, static_cast<size_t>(got));
            read_ += got;
        }
    } catch (const std::exception& e) {
        return Finish(std::string("BundleLoadOperation::Step(): reading the stream failed: ") +
                      e.what());
    }
    // The budget is used up; the next Step goes on from read_ with the running sum.
    if (read_ < length_) return;
    if (running_ != crc_)
        return Finish(ChecksumMismatch("BundleLoadOperation::Step(): ", crc_, running_));
    try {
        // The assets view the bytes read; no second copy of the bundle is made.
        const std::span<const uint8_t> read(bytes_.get(), static_cast<size_t>(length_));
        // The owner shares the buffer's reference count, so when Finish resets bytes_ the buffer
        // stays for the assets that view it.
        result_.bundle =
            AssetBundle::Parse(std::shared_ptr<const void>(bytes_, bytes_.get()), read);
        // Attached only after a successful parse. A bundle closes the stream it holds, so setting
        // it earlier would close the caller's stream on a refused load.
        result_.bundle->stream_ = stream_;
        Finish({});
    } catch (const BundleError& e) {
        Finish(e.what());
    }
}

// The budget equals the largest accepted length, so a single Step either reaches the end or
// refuses; both set done_ and end the loop.
void BundleLoadOperation::Complete() {
    while (!done_) Step(AssetBundle::kMaxFileSize);
}

// The one place where a load ends. An empty text means success and keeps the bundle set by Step;
// any other text drops it, so a result does not carry both.
void BundleLoadOperation::Finish(std::string error) {
    result_.error = std::move(error);
    if (!result_.error.empty()) result_.bundle.reset();
    done_ = true;
    bytes_.reset();
    // The id is 0 when the load ended before a poller was added. Zeroing it afterwards keeps the
    // destructor from removing the poller again.
    if (pollerId_ != 0) {
        FrameLoop::Instance().RemovePoller(pollerId_);
        pollerId_ = 0;
    }
}

}  // namespace engine
