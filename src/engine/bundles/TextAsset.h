// A raw-bytes asset of a bundle: a text file or a code image, exactly as packed.
//
//   std::shared_ptr<const engine::TextAsset> t = bundle->LoadText("Assets/DefaultPackage/a.txt");
//   std::string_view s = t->Text();
//   std::span<const uint8_t> b = t->Bytes();
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class TextAsset {
public:
    TextAsset(std::string name, std::vector<uint8_t> bytes) : name_(std::move(name)), bytes_(std::move(bytes)) {}

    const std::string& Name() const { return name_; }
    std::span<const uint8_t> Bytes() const { return bytes_; }
    std::string_view Text() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
    size_t Size() const { return bytes_.size(); }

private:
    std::string name_;
    std::vector<uint8_t> bytes_;
};

}  // namespace engine
