// Writes bundle files (docs/formats.md): the pack tool's side of AssetBundle.
//
//   engine::BundleWriter w;
//   w.Add(engine::AssetKind::Text, "Assets/P/readme.txt", bytes);
//   w.AddAudio("Assets/P/Audio/click.wav", engine::AudioClip::FromWav(wav, "click"));
//   std::vector<uint8_t> file = w.Build();   // assets sorted by name: same input, same bytes
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/bundles/AssetKind.h"
#include "engine/bundles/AudioClip.h"

namespace engine {

class BundleWriter {
public:
    // Throws BundleError for an empty or too long name, a name added twice, or a template that is
    // not valid JSON.
    void Add(AssetKind kind, const std::string& name, std::vector<uint8_t> data);
    void AddAudio(const std::string& name, const AudioClip& clip);

    size_t AssetCount() const { return assets_.size(); }
    std::vector<uint8_t> Build() const;

private:
    struct Item {
        AssetKind kind;
        std::vector<uint8_t> data;
    };
    std::map<std::string, Item> assets_;
};

}  // namespace engine
