/*
 * Converts a RuleSet to and from its binary file: the magic, one version byte, then a zlib stream
 * with the rule count and the rules. Writing builds the whole body in memory before compressing
 * it; reading inflates it whole before parsing. The writing and reading functions mirror each
 * other byte for byte and recurse for logical rules, so a change to the layout on one side needs
 * its match on the other. An Error thrown deep inside gains the index of each enclosing rule on
 * its way out.
 */
#include "ruleset/srs_format.h"

#include "ruleset/byte_io.h"
#include "ruleset/domain_trie.h"
#include "ruleset/ip_set.h"

#include <zlib.h>

#include <array>

namespace vexil::ruleset {

namespace {

constexpr std::string_view kMagic = "SRS";

// Item type bytes (sing-box common/srs/binary.go); the ones this program writes
// and a name for every other, so that a refusal says what the file holds.
enum Item : std::uint8_t {
    kDomain = 2,
    kDomainKeyword = 3,
    kDomainRegex = 4,
    kIpCidr = 6,
    kFinal = 0xff,
};
// Indexed by the item byte, so the order is fixed: entry 2 is "domain" as kDomain is 2, and entry
// 6 is "ip_cidr" as kIpCidr is 6.
constexpr std::array<const char *, 21> kItemNames = {
    "query_type", "network", "domain", "domain_keyword", "domain_regex", "source_ip_cidr", "ip_cidr",
    "source_port", "source_port_range", "port", "port_range", "process_name", "process_path", "package_name",
    "wifi_ssid", "wifi_bssid", "adguard_domain", "process_path_regex", "network_type", "network_is_expensive",
    "network_is_constrained",
};

enum RuleType : std::uint8_t { kDefaultRule = 0, kLogicalRule = 1 };

// A file from elsewhere is decompressed into memory whole; past this it is
// refused rather than allowed to take the machine's memory; real lists are
// far smaller.
constexpr std::size_t kMaxBodySize = std::size_t(256) << 20;

// Logical rules nest; a hostile file must not run the reader out of stack.
constexpr int kMaxDepth = 32;

std::string where(std::size_t index)
{
    return "rules[" + std::to_string(index) + "]";
}

// The error with the place of the rule it came from in front:
// "rules[3]: ..." or, from inside a logical rule, "rules[3].rules[0]: ...".
Error within(const std::string &place, const Error &error)
{
    // The text alone tells the two cases apart, so a message thrown further down must not begin
    // with "rules[" unless that is a place.
    const std::string_view what = error.what();
    return Error(place + (what.starts_with("rules[") ? "." : ": ") + std::string(what));
}

// Writes the item byte, the number of strings, then each string through sized(). writeRule calls
// it only for lists that are not empty.
void writeStrings(ByteWriter &out, Item item, const std::vector<std::string> &values)
{
    out.byte(item);
    out.uvarint(values.size());
    for (const std::string &value : values) {
        out.sized(value);
    }
}

// A logical rule is its type, mode, count, inner rules and invert flag; a default rule is its
// type, items, kFinal and invert flag. A throw can leave part of a rule in `out`, so the caller
// has to discard the buffer, as writeBinary does.
void writeRule(ByteWriter &out, const Rule &rule, std::uint8_t version)
{
    if (rule.kind == Rule::Kind::Logical) {
        if (rule.rules.empty()) {
            throw Error("a logical rule needs at least one rule");
        }
        out.byte(kLogicalRule);
        out.byte(rule.mode == Rule::Mode::Or ? 1 : 0);
        out.uvarint(rule.rules.size());
        for (std::size_t i = 0; i < rule.rules.size(); ++i) {
            try {
                writeRule(out, rule.rules[i], version);
            } catch (const Error &e) {
                throw within(where(i), e);
            }
        }
        out.byte(rule.invert ? 1 : 0);
        return;
    }
    if (rule.domain.empty() && rule.domainSuffix.empty() && rule.domainKeyword.empty() && rule.domainRegex.empty()
        && rule.ipCidr.empty()) {
        throw Error("the rule has no items, and would match everything");
    }
    out.byte(kDefaultRule);
    // The engine's order, which its own compiler follows too.
    if (!rule.domain.empty() || !rule.domainSuffix.empty()) {
        // Exact names and suffixes share one item, so either list is enough to write it and the
        // other may be empty.
        out.byte(kDomain);
        writeDomainMatcher(out, {rule.domain, rule.domainSuffix}, version == 1);
    }
    if (!rule.domainKeyword.empty()) {
        writeStrings(out, kDomainKeyword, rule.domainKeyword);
    }
    if (!rule.domainRegex.empty()) {
        writeStrings(out, kDomainRegex, rule.domainRegex);
    }
    if (!rule.ipCidr.empty()) {
        out.byte(kIpCidr);
        writeIpSet(out, rule.ipCidr);
    }
    // The number of items is not stored; this byte is what tells the reader that the list is over
    // and the invert flag is next.
    out.byte(kFinal);
    out.byte(rule.invert ? 1 : 0);
}

// Expects the item byte to be consumed already, as readDefaultItems does, and starts at the count.
std::vector<std::string> readStrings(ByteReader &in)
{
    std::vector<std::string> values(in.count(1));
    for (std::string &value : values) {
        value = std::string(in.sized());
    }
    return values;
}

bool readFlag(ByteReader &in)
{
    const std::uint8_t flag = in.byte();
    if (flag > 1) {
        throw Error("an invert flag is " + std::to_string(flag) + ", not 0 or 1");
    }
    return flag == 1;
}

// Adds to the list instead of replacing it, so an item type that occurs twice in a rule keeps both
// parts: keywords "a" and then "b" end up as both.
void append(std::vector<std::string> &to, std::vector<std::string> &&more)
{
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

Rule readRule(ByteReader &in, int depth);

// Takes items in any order until kFinal, the one way out besides a throw. An item's content
// follows its type byte directly, with no length in between, so an item that cannot be read cannot
// be skipped either and has to end the reading.
void readDefaultItems(ByteReader &in, Rule &rule)
{
    for (;;) {
        const std::uint8_t item = in.byte();
        switch (item) {
        case kDomain: {
            DomainLists lists = readDomainMatcher(in);
            append(rule.domain, std::move(lists.domain));
            append(rule.domainSuffix, std::move(lists.domainSuffix));
            break;
        }
        case kDomainKeyword:
            append(rule.domainKeyword, readStrings(in));
            break;
        case kDomainRegex:
            append(rule.domainRegex, readStrings(in));
            break;
        case kIpCidr:
            append(rule.ipCidr, readIpSet(in));
            break;
        case kFinal:
            rule.invert = readFlag(in);
            return;
        default:
            // Byte 5 is reported as a source_ip_cidr item, while 200 lies past the table and is
            // reported by number.
            if (item < kItemNames.size()) {
                throw Error(std::string("a ") + kItemNames[item] + " item, which this program does not read");
            }
            throw Error("an unknown item type " + std::to_string(item));
        }
    }
}

Rule readRule(ByteReader &in, int depth)
{
    Rule rule;
    const std::uint8_t type = in.byte();
    if (type == kDefaultRule) {
        readDefaultItems(in, rule);
        return rule;
    }
    if (type != kLogicalRule) {
        throw Error("an unknown rule type " + std::to_string(type));
    }
    // `depth` counts the logical rules around this one. Those at depths 0 to 31 are read and one
    // at 32 is refused; a default rule at 32 is still fine, since it has returned above and nests
    // no further.
    if (depth >= kMaxDepth) {
        throw Error("logical rules nested deeper than " + std::to_string(kMaxDepth));
    }
    rule.kind = Rule::Kind::Logical;
    const std::uint8_t mode = in.byte();
    if (mode > 1) {
        throw Error("an unknown logical mode " + std::to_string(mode));
    }
    rule.mode = mode == 1 ? Rule::Mode::Or : Rule::Mode::And;
    rule.rules.resize(in.count(3));
    for (std::size_t i = 0; i < rule.rules.size(); ++i) {
        try {
            rule.rules[i] = readRule(in, depth + 1);
        } catch (const Error &e) {
            throw within(where(i), e);
        }
    }
    // The flag stands after the inner rules, so it can be read only once all of them have been
    // consumed.
    rule.invert = readFlag(in);
    return rule;
}

std::string compress(const std::string &body)
{
    uLongf size = compressBound(uLong(body.size()));
    std::string out(size, '\0');
    // The engine's compiler uses the best compression too; the bytes differ
    // (Go has its own deflate), what they inflate to does not.
    const int result = compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                                 reinterpret_cast<const Bytef *>(body.data()), uLong(body.size()), Z_BEST_COMPRESSION);
    if (result != Z_OK) {
        throw Error("zlib could not compress the rules (" + std::to_string(result) + ")");
    }
    // compressBound gave the worst case; compress2 has since set `size` to the length really used,
    // and the rest is cut off.
    out.resize(size);
    return out;
}

// Inflates in pieces of 64 KiB, since the file does not state the inflated size. The loop runs
// while zlib reports Z_OK; the checks after it sort out why it stopped.
std::string inflateBody(std::string_view data)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        throw Error("zlib could not start");
    }
    std::string body;
    std::array<char, 64 * 1024> chunk;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = uInt(data.size());
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
        stream.avail_out = uInt(chunk.size());
        result = inflate(&stream, Z_NO_FLUSH);
        body.append(chunk.data(), chunk.size() - stream.avail_out);
        // Checked after each piece, so the body passes the limit by at most one piece before the
        // loop ends. Exactly 256 MiB is still accepted.
        if (body.size() > kMaxBodySize) {
            result = Z_MEM_ERROR;
        }
    }
    // Both are saved before inflateEnd releases the stream, and the stream is released before the
    // checks, so that none of the throws below leaks it.
    const std::string message = stream.msg ? stream.msg : "";
    const std::size_t unread = stream.avail_in;
    inflateEnd(&stream);
    if (result == Z_MEM_ERROR) {
        throw Error("the rules inflate to more than 256 MiB");
    }
    // Each call gets an empty output buffer, so a lack of progress can only mean that the input
    // ran out before the end of the stream.
    if (result == Z_BUF_ERROR) {
        throw Error("the compressed rules are cut short");
    }
    if (result != Z_STREAM_END) {
        throw Error("the compressed rules are damaged (zlib: " + (message.empty() ? std::to_string(result) : message) + ")");
    }
    // zlib stops at the end of its own stream and ignores what follows, so extra bytes would
    // otherwise go unnoticed.
    if (unread != 0) {
        throw Error(std::to_string(unread) + (unread == 1 ? " byte follows" : " bytes follow") + " the compressed rules");
    }
    return body;
}

} // namespace

std::string writeBinary(const RuleSet &set)
{
    if (set.version < kOldestVersion || set.version > kNewestVersion) {
        throw Error("version " + std::to_string(set.version) + " cannot be written: this program writes versions "
                    + std::to_string(kOldestVersion) + " to " + std::to_string(kNewestVersion));
    }
    ByteWriter body;
    body.uvarint(set.rules.size());
    for (std::size_t i = 0; i < set.rules.size(); ++i) {
        try {
            writeRule(body, set.rules[i], set.version);
        } catch (const Error &e) {
            throw within(where(i), e);
        }
    }
    // Magic and version stay outside the compressed part, which lets readBinary refuse a file
    // before inflating anything.
    std::string file(kMagic);
    file.push_back(char(set.version));
    return file + compress(body.bytes());
}

RuleSet readBinary(std::string_view file)
{
    if (!file.starts_with(kMagic)) {
        throw Error("not a sing-box binary rule set: it does not start with \"SRS\"");
    }
    // A file of just "SRS" passes the check above; this one has to come before the version byte is
    // indexed.
    if (file.size() < kMagic.size() + 1) {
        throw Error("the rule set ends before its version byte");
    }
    RuleSet set;
    set.version = std::uint8_t(file[kMagic.size()]);
    // Tested ahead of the range check, which would call this version unknown although it exists.
    if (set.version == 4) {
        throw Error("rule-set version 4 needs sing-box 1.13; the program also runs sing-box 1.12, which reads versions 1 to 3");
    }
    if (set.version < kOldestVersion || set.version > kNewestVersion) {
        throw Error("unknown rule-set version " + std::to_string(set.version) + " (sing-box 1.12 reads 1 to 3)");
    }
    const std::string body = inflateBody(file.substr(kMagic.size() + 1));
    ByteReader in(body);
    // The version is kept in the set but not passed down: readRule reads all accepted versions the
    // same way.
    set.rules.resize(in.count(3));
    for (std::size_t i = 0; i < set.rules.size(); ++i) {
        try {
            set.rules[i] = readRule(in, 0);
        } catch (const Error &e) {
            throw within(where(i), e);
        }
    }
    // Bytes left over mean that the rule count and the body disagree, so the whole set is refused.
    if (in.left() != 0) {
        throw Error(std::to_string(in.left()) + (in.left() == 1 ? " byte follows" : " bytes follow") + " the last rule");
    }
    return set;
}

} // namespace vexil::ruleset
