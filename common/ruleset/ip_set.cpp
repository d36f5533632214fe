#include "ruleset/ip_set.h"

#include "ruleset/rule_set.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace vexil::ruleset {

namespace {

// The format number of the set; the engine refuses any other.
constexpr std::uint8_t kIpSetFormat = 1;

struct Address {
    std::size_t size = 4; // 4 or 16 bytes, as netip.Addr.AsSlice gives them
    std::array<std::uint8_t, 16> bytes{};

    int bits() const { return int(size * 8); }
    bool mappedIpv4() const
    {
        return size == 16 && std::all_of(bytes.begin(), bytes.begin() + 10, [](std::uint8_t b) { return b == 0; })
            && bytes[10] == 0xff && bytes[11] == 0xff;
    }
    std::string_view view() const { return {reinterpret_cast<const char *>(bytes.data()), size}; }

    // netip's order: every IPv4 address before every IPv6 one.
    auto operator<=>(const Address &other) const
    {
        if (size != other.size) {
            return size <=> other.size;
        }
        return bytes <=> other.bytes;
    }
    bool operator==(const Address &) const = default;
};

struct Range {
    Address from;
    Address to;
};

// The address with every bit from position `bits` on set to `one`.
Address withHostBits(Address a, int bits, bool one)
{
    for (int i = bits; i < a.bits(); ++i) {
        const std::uint8_t mask = std::uint8_t(0x80 >> (i % 8));
        a.bytes[std::size_t(i / 8)] = one ? (a.bytes[std::size_t(i / 8)] | mask) : (a.bytes[std::size_t(i / 8)] & ~mask);
    }
    return a;
}

// The next address of the same family; none after the last one, which is how
// netipx keeps the last IPv4 range from merging with the first IPv6 one.
std::optional<Address> next(Address a)
{
    for (std::size_t i = a.size; i-- > 0;) {
        if (++a.bytes[i] != 0) {
            return a;
        }
    }
    return std::nullopt;
}

std::optional<int> parseBits(std::string_view text, int max)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    const bool leadingZero = text.size() > 1 && text.front() == '0';
    if (error != std::errc() || end != text.data() + text.size() || leadingZero || value < 0 || value > max) {
        return std::nullopt;
    }
    return value;
}

std::optional<Range> parseEntry(const std::string &entry)
{
    const std::size_t slash = entry.find('/');
    const std::string host = entry.substr(0, slash);
    Address a;
    const bool v6 = host.find(':') != std::string::npos;
    a.size = v6 ? 16 : 4;
    if (inet_pton(v6 ? AF_INET6 : AF_INET, host.c_str(), a.bytes.data()) != 1) {
        return std::nullopt;
    }
    int bits = a.bits();
    if (slash != std::string::npos) {
        const std::optional<int> parsed = parseBits(std::string_view(entry).substr(slash + 1), a.bits());
        if (!parsed) {
            return std::nullopt;
        }
        bits = *parsed;
    }
    // Host bits set after the slash are allowed and dropped, as the engine does.
    return Range{withHostBits(a, bits, false), withHostBits(a, bits, true)};
}

// Sorted, with overlapping and touching ranges merged into one.
std::vector<Range> merged(std::vector<Range> ranges)
{
    std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) {
        return a.from != b.from ? a.from < b.from : a.to < b.to;
    });
    std::vector<Range> out;
    for (const Range &r : ranges) {
        if (!out.empty()) {
            Range &last = out.back();
            const std::optional<Address> after = next(last.to);
            if ((after && *after == r.from) || r.from <= last.to) {
                last.to = std::max(last.to, r.to);
                continue;
            }
        }
        out.push_back(r);
    }
    return out;
}

std::string format(const Address &a)
{
    char text[64];
    if (a.size == 4) {
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]);
        return text;
    }
    std::array<unsigned, 8> groups{};
    for (std::size_t i = 0; i < 8; ++i) {
        groups[i] = unsigned(a.bytes[2 * i]) << 8 | a.bytes[2 * i + 1];
    }
    // RFC 5952, as Go writes it: the first longest run of two or more zero groups becomes "::".
    std::size_t runStart = 8;
    std::size_t runLength = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && groups[j] == 0) {
            ++j;
        }
        if (j - i > runLength) {
            runStart = i;
            runLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == runStart) {
            out += "::";
            i += runLength - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') {
            out += ':';
        }
        std::snprintf(text, sizeof text, "%x", groups[i]);
        out += text;
    }
    return out;
}

// The fewest prefixes covering the range, lowest first: at each step the
// largest aligned block that starts at `from` and stays inside.
void appendPrefixes(const Range &range, std::vector<std::string> &out)
{
    Address from = range.from;
    for (;;) {
        int bits = 0;
        while (withHostBits(from, bits, false) != from || withHostBits(from, bits, true) > range.to) {
            ++bits;
        }
        const Address last = withHostBits(from, bits, true);
        out.push_back(format(from) + "/" + std::to_string(bits));
        const std::optional<Address> after = next(last);
        if (last == range.to || !after) {
            return;
        }
        from = *after;
    }
}

Address readAddress(ByteReader &in)
{
    const std::string_view raw = in.sized();
    if (raw.size() != 4 && raw.size() != 16) {
        throw Error("the address set holds an address of " + std::to_string(raw.size()) + " bytes");
    }
    Address a;
    a.size = raw.size();
    std::copy(raw.begin(), raw.end(), a.bytes.begin());
    if (a.mappedIpv4()) {
        throw Error("the address set holds IPv4 written as IPv6, which the engine would misplace");
    }
    return a;
}

} // namespace

void writeIpSet(ByteWriter &out, const std::vector<std::string> &cidrs)
{
    std::vector<Range> ranges;
    for (const std::string &entry : cidrs) {
        const std::optional<Range> range = parseEntry(entry);
        if (!range) {
            throw Error("ip_cidr \"" + entry + "\" is neither an address nor a prefix");
        }
        // The engine turns such an address into IPv4 as it reads the set
        // (sing's metadata.AddrFromIP), in the middle of the IPv6 ranges where
        // its lookups no longer find it.
        if (range->from.mappedIpv4() || range->to.mappedIpv4()) {
            throw Error("ip_cidr \"" + entry + "\" is IPv4 written as IPv6, which the engine would misplace; write it as IPv4");
        }
        ranges.push_back(*range);
    }
    const std::vector<Range> set = merged(std::move(ranges));
    out.byte(kIpSetFormat);
    out.bigEndian64(set.size());
    for (const Range &r : set) {
        out.sized(r.from.view());
        out.sized(r.to.view());
    }
}

std::vector<std::string> readIpSet(ByteReader &in)
{
    const std::uint8_t setFormat = in.byte();
    if (setFormat != kIpSetFormat) {
        throw Error("the address set has format " + std::to_string(setFormat) + ", not 1");
    }
    const std::uint64_t count = in.bigEndian64();
    // the smallest range is two IPv4 addresses with their lengths: 10 bytes
    if (count > in.left() / 10) {
        throw Error("the data ends early");
    }
    std::vector<std::string> prefixes;
    std::optional<Address> previousEnd;
    for (std::uint64_t i = 0; i < count; ++i) {
        Range r{readAddress(in), readAddress(in)};
        if (r.from.size != r.to.size || r.to < r.from) {
            throw Error("the address set holds a range that ends before it starts");
        }
        // The engine looks addresses up by binary search: out of order, it would miss some.
        if (previousEnd && r.from <= *previousEnd) {
            throw Error("the address set holds ranges out of order");
        }
        previousEnd = r.to;
        appendPrefixes(r, prefixes);
    }
    return prefixes;
}

} // namespace vexil::ruleset
