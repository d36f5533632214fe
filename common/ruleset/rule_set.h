#pragma once

// A sing-box rule set as this program builds and reads it: the rule items the
// geosite and geoip lists use, nothing else. The engine's binary form of it is
// in srs_format.h, its source JSON form in source_json.h.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexil::ruleset {

// Versions of the binary form: 1 (sing-box 1.8), 2 (1.10: AdGuard items and
// the present encoding of domain suffixes), 3 (1.11: network type items),
// 4 (1.13: interface address items). The program runs sing-box 1.12 as well
// as 1.13, so what it writes and what it accepts stops at 3. Every item it
// writes exists since version 1; the rules/ lists use 2, which any engine
// since 1.10 reads.
inline constexpr std::uint8_t kOldestVersion = 1;
inline constexpr std::uint8_t kNewestVersion = 3;

struct Rule {
    enum class Kind { Default, Logical };
    enum class Mode { And, Or };

    Kind kind = Kind::Default;

    // Items of a default rule. A suffix without a leading dot matches the name
    // itself and its subdomains; with one, the subdomains only.
    std::vector<std::string> domain;
    std::vector<std::string> domainSuffix;
    std::vector<std::string> domainKeyword;
    std::vector<std::string> domainRegex;
    std::vector<std::string> ipCidr; // "1.0.1.0/24", "240e::/20", or a bare address

    // A logical rule combines its rules.
    Mode mode = Mode::And;
    std::vector<Rule> rules;

    bool invert = false;

    bool operator==(const Rule &) const = default;
};

struct RuleSet {
    std::uint8_t version = 2;
    std::vector<Rule> rules;

    bool operator==(const RuleSet &) const = default;
};

// A rule set that cannot be written, or bytes that are not one. The text says
// which rule, or where in the file, for a user to act on.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace vexil::ruleset
