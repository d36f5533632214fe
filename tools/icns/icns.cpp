/*
 * Packs PNG images into one .icns container, built wholly in memory. For each image, build reads
 * the size from the PNG header, turns size and density into a four-letter type, and appends type,
 * length and the untouched PNG bytes to a body. The file header is written last because it holds
 * the total length. The first image that does not fit ends the build with a message and no data.
 */
#include "icns.h"

#include <algorithm>
#include <array>
#include <set>

namespace vexil::icns {

namespace {

// Does no bounds check: the caller must have at + 3 inside the vector. The casts come before the
// shifts because a byte promotes to int, where 0x80 << 24 would not fit.
std::uint32_t bigEndian(const std::vector<std::uint8_t> &b, std::size_t at)
{
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void appendBigEndian(std::vector<std::uint8_t> &out, std::uint32_t v)
{
    out.push_back(std::uint8_t(v >> 24));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

} // namespace

std::optional<std::string> typeFor(std::uint32_t pixels, bool doubleDensity)
{
    // The PNG-carrying types; the double-density ones name the logical size.
    struct Slot {
        std::uint32_t pixels;
        bool doubleDensity;
        const char *type;
    };
    static constexpr std::array<Slot, 11> kSlots{{{16, false, "icp4"},
                                                  {32, false, "icp5"},
                                                  {64, false, "icp6"},
                                                  {128, false, "ic07"},
                                                  {256, false, "ic08"},
                                                  {512, false, "ic09"},
                                                  {32, true, "ic11"},
                                                  {64, true, "ic12"},
                                                  {256, true, "ic13"},
                                                  {512, true, "ic14"},
                                                  {1024, true, "ic10"}}};
    for (const Slot &slot : kSlots) {
        // Size alone is ambiguous: 32 pixels is icp5 at single density but ic11 at double density.
        if (slot.pixels == pixels && slot.doubleDensity == doubleDensity) {
            return std::string(slot.type);
        }
    }
    return std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> pngSize(const std::vector<std::uint8_t> &png)
{
    static constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Signature, then the IHDR chunk: length, type, width, height.
    if (png.size() < 24 || !std::equal(kSignature.begin(), kSignature.end(), png.begin())
        || std::string(png.begin() + 12, png.begin() + 16) != "IHDR") {
        return std::nullopt;
    }
    // Width starts at 16, after 8 signature, 4 length and 4 type bytes; height ends at byte 23,
    // hence the minimum of 24 above.
    return std::make_pair(bigEndian(png, 16), bigEndian(png, 20));
}

std::optional<std::vector<std::uint8_t>> build(const std::vector<Image> &images, std::string &error)
{
    if (images.empty()) {
        error = "no images given";
        return std::nullopt;
    }
    std::vector<std::uint8_t> body;
    std::set<std::string> used;
    for (const Image &image : images) {
        const auto size = pngSize(image.png);
        if (!size) {
            error = image.name + ": not a PNG file";
            return std::nullopt;
        }
        if (size->first != size->second) {
            error = image.name + ": not square (" + std::to_string(size->first) + "x" + std::to_string(size->second) + ")";
            return std::nullopt;
        }
        const auto type = typeFor(size->first, image.doubleDensity);
        if (!type) {
            error = image.name + ": no icon slot for " + std::to_string(size->first) + " pixels"
                + (image.doubleDensity ? " at double density" : "");
            return std::nullopt;
        }
        // Each type may appear once, so two plain 32-pixel images clash, while a plain one and a
        // double-density one do not.
        if (!used.insert(*type).second) {
            error = image.name + ": a second image for slot " + *type;
            return std::nullopt;
        }
        body.insert(body.end(), type->begin(), type->end());
        // The length counts its own 8-byte entry header: a 1000-byte PNG is recorded as 1008.
        appendBigEndian(body, std::uint32_t(image.png.size() + 8));
        body.insert(body.end(), image.png.begin(), image.png.end());
    }
    std::vector<std::uint8_t> file{'i', 'c', 'n', 's'};
    // The total likewise includes the file's 8 header bytes.
    appendBigEndian(file, std::uint32_t(body.size() + 8));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

} // namespace vexil::icns
