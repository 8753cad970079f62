// An audio clip: interleaved signed 16-bit PCM samples with a channel count and a sample rate.
//
//   engine::AudioClip clip = engine::AudioClip::FromWav(wavBytes, "Assets/P/Audio/click.wav");
//   std::vector<uint8_t> packed = clip.Encode();        // the bundle's audio payload
//   engine::AudioClip back = engine::AudioClip::Decode(packed, clip.Name());
//
// Payload (little-endian): u16 channels, u16 bits per sample (16), u32 sample rate,
// u32 frame count, then frames * channels samples. Malformed input throws AudioError.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {

class AudioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~AudioError() override;
};

class AudioClip {
public:
    static constexpr uint16_t kMaxChannels = 8;
    static constexpr uint32_t kMaxSampleRate = 384000;

    AudioClip(std::string name, uint16_t channels, uint32_t sampleRate,
              std::vector<int16_t> samples);

    // RIFF/WAVE with PCM 8- or 16-bit samples (8-bit is widened to 16).
    static AudioClip FromWav(std::span<const uint8_t> wav, const std::string& name);
    static AudioClip Decode(std::span<const uint8_t> payload, const std::string& name);
    std::vector<uint8_t> Encode() const;

    const std::string& Name() const { return name_; }
    uint16_t Channels() const { return channels_; }
    uint32_t SampleRate() const { return sampleRate_; }
    uint32_t Frames() const { return static_cast<uint32_t>(samples_.size() / channels_); }
    double LengthSeconds() const { return static_cast<double>(Frames()) / sampleRate_; }
    const std::vector<int16_t>& Samples() const { return samples_; }

private:
    std::string name_;
    uint16_t channels_;
    uint32_t sampleRate_;
    std::vector<int16_t> samples_;
};

}  // namespace engine
