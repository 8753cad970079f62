/*
 * Turns WAV files and packed bundle payloads into 16-bit sample clips, and clips back into payload
 * bytes. Both readers walk their input through a ByteReader, so input that ends early surfaces as
 * an exception. Both finish in the constructor, which repeats the shape check and adds one for
 * whole frames. A BundleError or AudioError raised inside a reader leaves as an AudioError with
 * the entry point's name in front. Encode() writes its fields in the order Decode() reads them, so
 * the two must change together.
 */
#include "engine/bundles/AudioClip.h"

#include <cstring>

#include "engine/bundles/ByteReader.h"

namespace engine {

AudioError::~AudioError() = default;

namespace {

// Throws without a prefix: the public entry points add theirs.
void CheckShape(const std::string& name, uint64_t channels, uint64_t sampleRate) {
    // Zero is refused here because the channel count later divides sample counts, and the sample
    // rate is the divisor in LengthSeconds().
    if (channels == 0 || channels > AudioClip::kMaxChannels) {
        throw AudioError("'" + name + "': " + std::to_string(channels) + " channels (1 to " +
                         std::to_string(AudioClip::kMaxChannels) + " allowed)");
    }
    if (sampleRate == 0 || sampleRate > AudioClip::kMaxSampleRate) {
        throw AudioError("'" + name + "': sample rate " + std::to_string(sampleRate) +
                         " out of range");
    }
}

}  // namespace

AudioClip::AudioClip(std::string name, uint16_t channels, uint32_t sampleRate,
                     std::vector<int16_t> samples)
    : name_(std::move(name)),
      channels_(channels),
      sampleRate_(sampleRate),
      samples_(std::move(samples)) {
    // This check has to precede the modulo below, which would divide by zero for a clip with no
    // channels. It reads the members because the name parameter has already been moved from.
    try {
        CheckShape(name_, channels_, sampleRate_);
    } catch (const AudioError& e) {
        throw AudioError(std::string("AudioClip::AudioClip(): ") + e.what());
    }
    // Seven samples in 2 channels leave a remainder of 1 and are refused; an empty sample list
    // passes as a clip of zero frames.
    if (samples_.size() % channels_ != 0) {
        throw AudioError(
            "AudioClip::AudioClip(): '" + name_ + "': " + std::to_string(samples_.size()) +
            " samples do not make whole frames of " + std::to_string(channels_) + " channels");
    }
}

AudioClip AudioClip::FromWav(std::span<const uint8_t> wav, const std::string& name) {
    try {
        ByteReader r(wav, "'" + name + "'");
        auto riff = r.Take(4, "RIFF tag");
        // The size is read only to step over it: the chunk loop is bounded by the bytes present,
        // not by this field.
        r.U32("RIFF size");
        auto wave = r.Take(4, "WAVE tag");
        if (std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(wave.data(), "WAVE", 4) != 0) {
            throw AudioError("'" + name + "': not a RIFF/WAVE file");
        }
        uint16_t format = 0, channels = 0, bits = 0;
        uint32_t rate = 0;
        bool haveFmt = false;
        // A chunk header takes 8 bytes, 4 of id and 4 of size, so a shorter tail ends the loop
        // without an error.
        while (r.Remaining() >= 8) {
            auto id = r.Take(4, "chunk id");
            uint32_t size = r.U32("chunk size");
            auto body = r.Take(size, "chunk body");
            // RIFF pads odd-sized chunks to an even length without counting the pad in the size,
            // so a 5-byte body occupies 6 bytes. The Remaining() test accepts a final chunk that
            // lacks its pad.
            if (size % 2 == 1 && r.Remaining() > 0) r.Take(1, "chunk padding");
            if (std::memcmp(id.data(), "fmt ", 4) == 0) {
                // A separate reader over the body keeps these fields from running into the next
                // chunk; bytes after the 16 read here are ignored.
                ByteReader f(body, "'" + name + "' fmt chunk");
                format = f.U16("format");
                channels = f.U16("channels");
                rate = f.U32("sample rate");
                f.U32("byte rate");
                f.U16("block align");
                bits = f.U16("bits per sample");
                haveFmt = true;
            } else if (std::memcmp(id.data(), "data", 4) == 0) {
                if (!haveFmt) throw AudioError("'" + name + "': data chunk before the fmt chunk");
                if (format != 1 || (bits != 8 && bits != 16)) {
                    throw AudioError(
                        "'" + name +
                        "': only PCM with 8 or 16 bits per sample is supported (format " +
                        std::to_string(format) + ", " + std::to_string(bits) + " bits)");
                }
                // Must come before the modulo by channels a few lines down.
                CheckShape(name, channels, rate);
                size_t width = bits / 8;
                size_t count = body.size() / width;
                // Drops an incomplete last frame, which the constructor would refuse: a 10-byte
                // body of 16-bit stereo gives 5 samples, cut to 4.
                count -= count % channels;
                std::vector<int16_t> samples(count);
                for (size_t i = 0; i < count; ++i) {
                    // 8-bit WAV samples are unsigned with silence at 128, so 0 becomes -32768, 128
                    // becomes 0 and 255 becomes 32512. 16-bit samples are joined low byte first.
                    samples[i] = bits == 8
                                     ? static_cast<int16_t>((static_cast<int>(body[i]) - 128) << 8)
                                     : static_cast<int16_t>(body[2 * i] | (body[2 * i + 1] << 8));
                }
                // The first data chunk decides the result; chunks after it are not read.
                return AudioClip(name, channels, rate, std::move(samples));
            }
        }
        throw AudioError("'" + name + "': no data chunk");
    } catch (const std::runtime_error& e) {  // BundleError or AudioError
        throw AudioError(std::string("AudioClip::FromWav(): ") + e.what() +
                         "; give a PCM WAV file with 8 or 16 bits per sample");
    }
}

AudioClip AudioClip::Decode(std::span<const uint8_t> payload, const std::string& name) {
    try {
        ByteReader r(payload, "'" + name + "'");
        uint16_t channels = r.U16("channels");
        uint16_t bits = r.U16("bits per sample");
        uint32_t rate = r.U32("sample rate");
        uint32_t frames = r.U32("frame count");
        CheckShape(name, channels, rate);
        if (bits != 16)
            throw AudioError("'" + name + "': " + std::to_string(bits) +
                             " bits per sample (16 expected)");
        // Widened before multiplying, since a 32-bit product could wrap and then match a small
        // payload.
        uint64_t count = static_cast<uint64_t>(frames) * channels;
        // Exact equality refuses both missing and surplus bytes, and ties the allocation below to
        // the real payload size. Three stereo frames need 3 * 2 * 2 = 12 bytes.
        if (count * 2 != r.Remaining()) {
            throw AudioError("'" + name + "': " + std::to_string(frames) + " frames need " +
                             std::to_string(count * 2) + " sample bytes, the payload has " +
                             std::to_string(r.Remaining()));
        }
        auto body = r.Take(count * 2, "samples");
        std::vector<int16_t> samples(static_cast<size_t>(count));
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<int16_t>(body[2 * i] | (body[2 * i + 1] << 8));
        }
        return AudioClip(name, channels, rate, std::move(samples));
    } catch (const std::runtime_error& e) {  // BundleError or AudioError
        throw AudioError(std::string("AudioClip::Decode(): ") + e.what());
    }
}

std::vector<uint8_t> AudioClip::Encode() const {
    std::vector<uint8_t> out;
    out.reserve(12 + samples_.size() * 2);
    PutLe(out, channels_, 2);
    PutLe(out, 16, 2);
    PutLe(out, sampleRate_, 4);
    PutLe(out, Frames(), 4);
    // The cast keeps the two's complement bits without sign extension: -2 becomes 0xFFFE and is
    // written as FE FF.
    for (int16_t s : samples_) PutLe(out, static_cast<uint16_t>(s), 2);
    return out;
}

}  // namespace engine
