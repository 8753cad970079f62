// Asset bundles: one file of named assets (object templates, raw-bytes text assets, audio clips),
// loaded from a seekable stream or from memory and checked against the CRC32 (zlib) of its plain
// bytes. The file format is described in docs/formats.md.
//
//   auto stream = std::make_shared<engine::FileStream>(path, engine::FileMode::Open,
//                                                      engine::FileAccess::Read, engine::FileShare::Read);
//   engine::BundleLoadResult r = engine::AssetBundle::LoadFromStream(stream, crc, 1024);
//   if (!r.bundle) Log::Error(r.error);
//   auto code = r.bundle->LoadText("Assets/DefaultPackage/BytesDll/HotfixBaseCode.dll.bytes");
//   r.bundle->Unload();                       // closes the stream
//
// A loaded bundle holds its assets in memory (the checked bytes, never re-read from the file) and
// keeps its stream until Unload (or its destruction), which closes it. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/bundles/AssetKind.h"
#include "engine/bundles/AudioClip.h"
#include "engine/bundles/ByteReader.h"
#include "engine/bundles/TextAsset.h"
#include "engine/io/Stream.h"

namespace engine {

class AssetBundle;
class BundleLoadOperation;
class Template;

// The outcome of a load: a bundle, or none and the reason.
struct [[nodiscard]] BundleLoadResult {
    std::shared_ptr<AssetBundle> bundle;
    std::string error;  // empty when bundle is set
};

class AssetBundle {
public:
    static constexpr int64_t kMaxFileSize = int64_t{1} << 31;  // 2 GiB
    static constexpr uint32_t kMaxAssets = 1u << 20;
    static constexpr uint32_t kMaxNameLength = 1024;
    static constexpr uint32_t kDefaultReadBufferSize = 64 * 1024;
    // Bytes a pending load reads per frame.
    static constexpr int64_t kAsyncBytesPerFrame = 8 * 1024 * 1024;

    // Reads the whole stream from its start through its block read, `readBufferSize` bytes at a
    // time (0: the default), checks the CRC32 of the bytes read and the structure. The stream
    // must be readable and seekable. The bundle keeps the stream; a refused load leaves the
    // stream open for the caller to close.
    [[nodiscard]] static BundleLoadResult LoadFromStream(std::shared_ptr<Stream> stream,
                                                         uint32_t crc, uint32_t readBufferSize);
    // The same as a pending load: it starts inside the call (a bundle of up to
    // kAsyncBytesPerFrame bytes is done on return) and reads the rest at the frame loop's
    // I/O-poll step, kAsyncBytesPerFrame bytes a frame.
    [[nodiscard]] static std::shared_ptr<BundleLoadOperation> LoadFromStreamAsync(
        std::shared_ptr<Stream> stream, uint32_t crc, uint32_t readBufferSize);
    [[nodiscard]] static BundleLoadResult LoadFromMemory(std::span<const uint8_t> bytes,
                                                         uint32_t crc);
    // Bytes whose CRC32 `actual` was taken as they were read (e.g. on a worker thread): checks
    // it against `crc` and parses without a copy; the assets view `bytes`, which `owner` keeps
    // alive.
    [[nodiscard]] static BundleLoadResult LoadFromCheckedBytes(std::shared_ptr<const void> owner,
                                                               std::span<const uint8_t> bytes,
                                                               uint32_t crc, uint32_t actual);

    // Parses checked plain bytes; throws BundleError naming the fault. The bytes are copied once
    // into a buffer that the bundle's raw-bytes assets view.
    static std::shared_ptr<AssetBundle> Parse(std::span<const uint8_t> bytes);
    // The same without a copy: the raw-bytes assets view `bytes`, which `owner` keeps alive as
    // long as they live.
    static std::shared_ptr<AssetBundle> Parse(std::shared_ptr<const void> owner,
                                              std::span<const uint8_t> bytes);

    ~AssetBundle();
    AssetBundle(const AssetBundle&) = delete;
    AssetBundle& operator=(const AssetBundle&) = delete;

    // Lookup by asset name (the asset's location, e.g. "Assets/DefaultPackage/Prefab/Entry.prefab").
    bool Contains(const std::string& name) const;
    std::optional<AssetKind> KindOf(const std::string& name) const;
    std::vector<std::string> AssetNames() const;  // sorted
    size_t AssetCount() const { return assets_.size(); }

    // Typed access; none when the name is unknown or names another kind.
    std::shared_ptr<const TextAsset> LoadText(const std::string& name) const;
    std::optional<std::string> TemplateText(const std::string& name) const;
    // Parsed object template; throws TemplateError when the JSON is not a valid template.
    std::shared_ptr<const Template> LoadTemplate(const std::string& name) const;
    std::shared_ptr<const AudioClip> LoadAudio(const std::string& name) const;

    // Drops the assets (holders of returned assets keep theirs) and closes the stream.
    void Unload();
    bool IsLoaded() const { return loaded_; }
    const std::shared_ptr<Stream>& SourceStream() const { return stream_; }

private:
    // Parse without the message prefix and remedy, which Parse adds once.
    static std::shared_ptr<AssetBundle> ParseLayout(const std::shared_ptr<const void>& owner,
                                                    std::span<const uint8_t> bytes);
    friend class BundleLoadOperation;
    AssetBundle() = default;
    struct Entry {
        AssetKind kind;
        std::shared_ptr<const TextAsset> bytes;  // templates and text assets
        std::shared_ptr<const AudioClip> audio;
        mutable std::shared_ptr<const Template> parsed;
    };
    const Entry* Find(const std::string& name, AssetKind kind) const;

    std::map<std::string, Entry> assets_;
    std::shared_ptr<Stream> stream_;
    bool loaded_ = true;
};

// A pending bundle load. Poll IsDone once a frame, or Complete() to finish it at once.
class BundleLoadOperation : public std::enable_shared_from_this<BundleLoadOperation> {
public:
    ~BundleLoadOperation();
    BundleLoadOperation(const BundleLoadOperation&) = delete;
    BundleLoadOperation& operator=(const BundleLoadOperation&) = delete;

    bool IsDone() const { return done_; }
    float Progress() const;  // 0..1
    // After IsDone: the bundle (none when refused) and the reason of a refusal.
    const std::shared_ptr<AssetBundle>& Bundle() const { return result_.bundle; }
    const std::string& Error() const { return result_.error; }
    const BundleLoadResult& Result() const { return result_; }
    // Reads the rest now.
    void Complete();

private:
    friend class AssetBundle;
    BundleLoadOperation(std::shared_ptr<Stream> stream, uint32_t crc, uint32_t readBufferSize);
    void Start();
    void Step(int64_t budget);
    void Finish(std::string error);

    std::shared_ptr<Stream> stream_;
    uint32_t crc_;
    uint32_t blockSize_;
    // Allocated without being filled: its pages are touched only as the reads arrive.
    std::shared_ptr<uint8_t[]> bytes_;
    int64_t length_ = 0;
    int64_t read_ = 0;
    uint32_t running_ = 0;  // CRC32 so far
    bool done_ = false;
    uint64_t pollerId_ = 0;
    BundleLoadResult result_;
};

}  // namespace engine
