#include "ruleset/domain_trie.h"

#include "ruleset/rule_set.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <set>
#include <string_view>
#include <unordered_set>

namespace vexil::ruleset {

namespace {

// Keys end with these when they stand for a suffix: kSubdomains for ".example.com"
// (subdomains only), kNameAndSubdomains for "example.com" (version 2 and later).
constexpr char kSubdomains = '\r';
constexpr char kNameAndSubdomains = '\n';

// Length of the UTF-8 sequence at the start of text, or 0 when it is not a
// well-formed one (overlong forms, surrogates and code points past U+10FFFF
// included). Go would turn such bytes into U+FFFD and write a different name.
std::size_t sequenceLength(std::string_view text)
{
    const auto b = [&](std::size_t i) { return std::uint8_t(text[i]); };
    const std::uint8_t lead = b(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t n = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        n = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        n = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        n = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (text.size() < n || b(1) < low || b(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < n; ++i) {
        if (b(i) < 0x80 || b(i) > 0xbf) {
            return 0;
        }
    }
    return n;
}

bool isUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequenceLength(text.substr(i));
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

// The characters in the other order, each character's bytes kept as they are.
// Callers have checked that name is UTF-8.
std::string reversed(std::string_view name)
{
    std::string out(name.size(), '\0');
    std::size_t end = name.size();
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = std::max<std::size_t>(sequenceLength(name.substr(i)), 1);
        std::copy_n(name.data() + i, n, out.data() + end - n);
        end -= n;
        i += n;
    }
    return out;
}

void checkName(const char *item, const std::string &name)
{
    const auto refuse = [&](const char *why) { throw Error(std::string(item) + " \"" + name + "\" " + why); };
    if (name.empty()) {
        throw Error(std::string(item) + " holds an empty name");
    }
    if (!isUtf8(name)) {
        refuse("is not UTF-8");
    }
    for (const char c : name) {
        if (std::uint8_t(c) < 0x20 || c == 0x7f) {
            refuse("holds a control character");
        }
    }
}

// The keys sing's matcher builds from the lists, sorted bytewise. A name seen
// once is skipped later, whichever list it came from: an exact name that is
// also a suffix adds nothing.
std::vector<std::string> trieKeys(const DomainLists &lists, bool legacy)
{
    std::vector<std::string> keys;
    std::unordered_set<std::string> seen;
    for (const std::string &name : lists.domainSuffix) {
        checkName("domain_suffix", name);
        if (!seen.insert(name).second) {
            continue;
        }
        if (name.front() == '.') {
            keys.push_back(reversed(kSubdomains + name));
        } else if (legacy) {
            // Version 1 had no key for "the name and its subdomains": it
            // spells the suffix as the exact name plus ".name".
            keys.push_back(reversed(name));
            const std::string dotted = "." + name;
            if (seen.insert(dotted).second) {
                keys.push_back(reversed(kSubdomains + dotted));
            }
        } else {
            keys.push_back(reversed(kNameAndSubdomains + name));
        }
    }
    for (const std::string &name : lists.domain) {
        checkName("domain", name);
        if (seen.insert(name).second) {
            keys.push_back(reversed(name));
        }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

void setBit(std::vector<std::uint64_t> &words, std::size_t bit, bool value)
{
    // Growing even for a zero bit is what makes the word counts the engine's.
    if (bit / 64 >= words.size()) {
        words.resize(bit / 64 + 1);
    }
    if (value) {
        words[bit / 64] |= std::uint64_t(1) << (bit % 64);
    }
}

bool getBit(const std::vector<std::uint64_t> &words, std::size_t bit)
{
    return bit / 64 < words.size() && (words[bit / 64] >> (bit % 64) & 1) != 0;
}

struct Trie {
    std::vector<std::uint64_t> leaves;
    std::vector<std::uint64_t> shape;
    std::string labels;
};

// Breadth-first over sorted, distinct, non-empty keys: each node writes a 0 per
// child (with the child's label) and then a 1; a node where a key ends gets
// its bit in leaves.
Trie buildTrie(const std::vector<std::string> &keys)
{
    struct Span {
        std::size_t begin, end, column;
    };
    Trie trie;
    std::vector<Span> queue{{0, keys.size(), 0}};
    std::size_t bit = 0;
    for (std::size_t node = 0; node < queue.size(); ++node) {
        Span span = queue[node];
        if (span.column == keys[span.begin].size()) {
            setBit(trie.leaves, node, true);
            ++span.begin;
        }
        for (std::size_t j = span.begin; j < span.end;) {
            const char label = keys[j][span.column];
            const std::size_t from = j;
            while (j < span.end && keys[j][span.column] == label) {
                ++j;
            }
            queue.push_back({from, j, span.column + 1});
            trie.labels.push_back(label);
            setBit(trie.shape, bit++, false);
        }
        setBit(trie.shape, bit++, true);
    }
    return trie;
}

std::vector<std::uint64_t> readWords(ByteReader &in)
{
    std::vector<std::uint64_t> words(in.count(8));
    for (std::uint64_t &word : words) {
        word = in.bigEndian64();
    }
    return words;
}

// The keys of a trie read from a file, after the checks the engine makes
// before it trusts one, and the ones that keep this walk inside its arrays.
std::vector<std::string> trieKeys(const Trie &trie)
{
    std::size_t ones = 0;
    std::size_t lastOne = 0;
    for (std::size_t i = 0; i < trie.shape.size(); ++i) {
        ones += std::size_t(std::popcount(trie.shape[i]));
        if (trie.shape[i] != 0) {
            lastOne = i * 64 + 63 - std::size_t(std::countl_zero(trie.shape[i]));
        }
    }
    if (ones == 0 || lastOne + 1 - ones != trie.labels.size() || ones != trie.labels.size() + 1) {
        throw Error("the domain trie is malformed: its shape does not fit its labels");
    }
    // parent and label of every node but the root, in breadth-first order
    std::vector<std::size_t> parent(ones, 0);
    std::vector<char> label(ones, '\0');
    std::size_t node = 0;
    std::size_t child = 0;
    for (std::size_t bit = 0; bit <= lastOne; ++bit) {
        if (getBit(trie.shape, bit)) {
            ++node;
            continue;
        }
        ++child;
        if (child <= node) {
            throw Error("the domain trie is malformed: a node comes before its parent");
        }
        parent[child] = node;
        label[child] = trie.labels[bit - node];
    }
    std::vector<std::string> keys;
    for (std::size_t n = 1; n < ones; ++n) {
        if (!getBit(trie.leaves, n)) {
            continue;
        }
        std::string key;
        for (std::size_t at = n; at != 0; at = parent[at]) {
            key.push_back(label[at]);
        }
        std::reverse(key.begin(), key.end());
        keys.push_back(std::move(key));
    }
    return keys;
}

} // namespace

void writeDomainMatcher(ByteWriter &out, const DomainLists &lists, bool legacy)
{
    const std::vector<std::string> keys = trieKeys(lists, legacy);
    if (keys.empty()) {
        throw Error("a domain item needs at least one name");
    }
    const Trie trie = buildTrie(keys);
    // The engine reads this byte and ignores it. Its older writers put 1
    // here, newer ones 0; sing-box 1.13 writes 0, and so does this.
    out.byte(0);
    out.uvarint(trie.leaves.size());
    for (const std::uint64_t word : trie.leaves) {
        out.bigEndian64(word);
    }
    out.uvarint(trie.shape.size());
    for (const std::uint64_t word : trie.shape) {
        out.bigEndian64(word);
    }
    out.sized(trie.labels);
}

DomainLists readDomainMatcher(ByteReader &in)
{
    in.byte();
    Trie trie;
    trie.leaves = readWords(in);
    trie.shape = readWords(in);
    trie.labels = std::string(in.sized());

    DomainLists lists;
    std::set<std::string> exact;
    std::set<std::string> subdomainsOnly;
    std::set<std::string> suffixes;
    for (const std::string &key : trieKeys(trie)) {
        // Keys are whole names backwards; a broken file may cut one mid-character.
        if (!isUtf8(key)) {
            throw Error("the domain trie holds a name that is not UTF-8");
        }
        const std::string name = reversed(key);
        if (name.size() < 2 && (name.front() == kSubdomains || name.front() == kNameAndSubdomains)) {
            throw Error("the domain trie holds an empty suffix");
        }
        if (name.front() == kSubdomains) {
            subdomainsOnly.insert(name.substr(1));
        } else if (name.front() == kNameAndSubdomains) {
            suffixes.insert(name.substr(1));
        } else {
            exact.insert(name);
        }
    }
    for (const std::string &dotted : subdomainsOnly) {
        const std::string bare = dotted.size() > 1 && dotted.front() == '.' ? dotted.substr(1) : std::string();
        if (!bare.empty() && exact.erase(bare) > 0) {
            suffixes.insert(bare);
        } else {
            suffixes.insert(dotted);
        }
    }
    lists.domain.assign(exact.begin(), exact.end());
    lists.domainSuffix.assign(suffixes.begin(), suffixes.end());
    return lists;
}

} // namespace vexil::ruleset
