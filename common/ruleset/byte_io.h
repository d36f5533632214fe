#pragma once

// The primitives the engine's binary rule sets are made of: single bytes,
// unsigned LEB128 varints (Go's binary.Uvarint), big-endian 64-bit words, and
// byte strings preceded by their varint length.

#include <cstdint>
#include <string>
#include <string_view>

namespace vexil::ruleset {

class ByteWriter {
public:
    void byte(std::uint8_t value) { m_out.push_back(char(value)); }
    void uvarint(std::uint64_t value);
    void bigEndian64(std::uint64_t value);
    void raw(std::string_view bytes) { m_out.append(bytes); }
    void sized(std::string_view bytes);

    const std::string &bytes() const { return m_out; }

private:
    std::string m_out;
};

// Reads from a buffer it does not own. Every read past the end, and every
// count that promises more than the bytes left, throws Error: a cut or
// damaged file never makes the reader allocate what the file merely claims.
class ByteReader {
public:
    explicit ByteReader(std::string_view data) : m_data(data) {}

    std::uint8_t byte();
    std::uint64_t uvarint();
    std::uint64_t bigEndian64();
    std::string_view raw(std::uint64_t size);
    std::string_view sized() { return raw(uvarint()); }

    // A count of things each at least minSize bytes long, checked against what is left.
    std::size_t count(std::uint64_t minSize);

    std::size_t left() const { return m_data.size() - m_pos; }

private:
    std::string_view m_data;
    std::size_t m_pos = 0;
};

} // namespace vexil::ruleset
