/*
 * Encodes and decodes the same few primitives: the writer appends to a string it owns, the reader
 * moves a position through a borrowed view. Sized strings are a varint length followed by raw
 * bytes on both sides. Reads check what is left before they advance.
 */
#include "ruleset/byte_io.h"

#include "ruleset/rule_set.h"

namespace vexil::ruleset {

namespace {

[[noreturn]] void endOfData()
{
    throw Error("the data ends early");
}

} // namespace

void ByteWriter::uvarint(std::uint64_t value)
{
    // Low seven bits go first, with the top bit meaning more follow: 300 becomes 0xAC 0x02.
    while (value >= 0x80) {
        byte(std::uint8_t(value) | 0x80);
        value >>= 7;
    }
    byte(std::uint8_t(value));
}

void ByteWriter::bigEndian64(std::uint64_t value)
{
    for (int shift = 56; shift >= 0; shift -= 8) {
        byte(std::uint8_t(value >> shift));
    }
}

void ByteWriter::sized(std::string_view bytes)
{
    uvarint(bytes.size());
    raw(bytes);
}

std::uint8_t ByteReader::byte()
{
    if (m_pos >= m_data.size()) {
        endOfData();
    }
    return std::uint8_t(m_data[m_pos++]);
}

std::uint64_t ByteReader::uvarint()
{
    // Go refuses a varint longer than ten bytes, or whose tenth byte carries
    // more than the 64th bit; so does this, with the same limits.
    std::uint64_t value = 0;
    for (int i = 0, shift = 0; i < 10; ++i, shift += 7) {
        const std::uint8_t b = byte();
        if (i == 9 && b > 1) {
            break;
        }
        value |= std::uint64_t(b & 0x7f) << shift;
        if (b < 0x80) {
            return value;
        }
    }
    throw Error("a length overflows 64 bits");
}

std::uint64_t ByteReader::bigEndian64()
{
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = value << 8 | byte();
    }
    return value;
}

std::string_view ByteReader::raw(std::uint64_t size)
{
    // Compared in 64 bits before the cast, so a huge size cannot be truncated or wrap the
    // position.
    if (size > left()) {
        endOfData();
    }
    const std::string_view slice = m_data.substr(m_pos, std::size_t(size));
    m_pos += std::size_t(size);
    return slice;
}

std::size_t ByteReader::count(std::uint64_t minSize)
{
    const std::uint64_t n = uvarint();
    // Dividing avoids the overflow n * minSize could have: with 20 bytes left and minSize 8, at
    // most 2 pass. A minSize of zero skips the check.
    if (minSize > 0 && n > left() / minSize) {
        endOfData();
    }
    return std::size_t(n);
}

} // namespace vexil::ruleset
