#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexil::icns {

// One icon image for the container: its PNG bytes and whether it is the
// double-density form of a smaller size (a file named like "128x128@2x.png").
struct Image {
    std::string name;
    std::vector<std::uint8_t> png;
    bool doubleDensity = false;
};

// The four-letter type an image of that pixel size goes under, or none when
// the format has no slot for it.
std::optional<std::string> typeFor(std::uint32_t pixels, bool doubleDensity);

// Width and height from the PNG's header, or none when it is no PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pngSize(const std::vector<std::uint8_t> &png);

// The whole .icns file; on failure `error` says which image and why.
std::optional<std::vector<std::uint8_t>> build(const std::vector<Image> &images, std::string &error);

} // namespace vexil::icns
