/*
 * Builds a RuleSet by walking parsed JSON from the top object down to single strings and booleans.
 * The functions for a list of rules and for one rule call each other, which is how logical rules
 * nest. Each call is handed the place it is reading and puts it in front of the error it throws. A
 * key that is not known where it stands is an error, not something to skip.
 */
#include "ruleset/source_json.h"

#include "json/relaxed_json.h"

namespace vexil::ruleset {

namespace {

using Json = nlohmann::ordered_json;

// One string becomes a list of one, so "cn" and ["cn"] give the same result. An empty array is
// accepted and gives an empty list.
std::vector<std::string> strings(const Json &value, const std::string &place)
{
    if (value.is_string()) {
        return {value.get<std::string>()};
    }
    if (!value.is_array()) {
        throw Error(place + ": expected a string or a list of strings");
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_string()) {
            throw Error(place + "[" + std::to_string(i) + "]: expected a string");
        }
        out.push_back(value[i].get<std::string>());
    }
    return out;
}

bool flag(const Json &value, const std::string &place)
{
    if (!value.is_boolean()) {
        throw Error(place + ": expected true or false");
    }
    return value.get<bool>();
}

std::vector<Rule> rules(const Json &value, const std::string &place);

Rule rule(const Json &value, const std::string &place)
{
    if (!value.is_object()) {
        throw Error(place + ": expected an object");
    }
    Rule out;
    // Looked up ahead of the loop because keys can come in any order: with "rules" written before
    // "type", the loop must already know that the rule is logical.
    if (value.contains("type")) {
        const Json &type = value.at("type");
        if (type == "logical") {
            out.kind = Rule::Kind::Logical;
        } else if (type != "default") {
            throw Error(place + ".type: expected \"default\" or \"logical\"");
        }
    }
    const bool logical = out.kind == Rule::Kind::Logical;
    for (const auto &[key, item] : value.items()) {
        const std::string at = place + "." + key;
        if (key == "type") {
            continue;
        }
        if (key == "invert") {
            out.invert = flag(item, at);
        } else if (logical && key == "mode") {
            // A value that is not a string, such as 1, equals neither word and ends in the same
            // error.
            if (item != "and" && item != "or") {
                throw Error(at + ": expected \"and\" or \"or\"");
            }
            out.mode = item == "or" ? Rule::Mode::Or : Rule::Mode::And;
        } else if (logical && key == "rules") {
            out.rules = rules(item, at);
        } else if (!logical && key == "domain") {
            out.domain = strings(item, at);
        } else if (!logical && key == "domain_suffix") {
            out.domainSuffix = strings(item, at);
        } else if (!logical && key == "domain_keyword") {
            out.domainKeyword = strings(item, at);
        } else if (!logical && key == "domain_regex") {
            out.domainRegex = strings(item, at);
        } else if (!logical && key == "ip_cidr") {
            out.ipCidr = strings(item, at);
        } else {
            // Items of the other kind land here too: "domain" in a logical rule, or "mode" in a
            // default one.
            throw Error(at + ": not an item this program compiles into a rule set");
        }
    }
    // Without this check the default, And, would stand in unnoticed. Missing "rules" passes and
    // leaves an empty list, which writeRule refuses.
    if (logical && !value.contains("mode")) {
        throw Error(place + ".mode: missing");
    }
    return out;
}

std::vector<Rule> rules(const Json &value, const std::string &place)
{
    if (!value.is_array()) {
        throw Error(place + ": expected a list of rules");
    }
    std::vector<Rule> out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Places grow as the walk descends: the first rule inside the third becomes
        // "rules[2].rules[0]".
        out.push_back(rule(value[i], place + "[" + std::to_string(i) + "]"));
    }
    return out;
}

} // namespace

RuleSet fromSourceJson(std::string_view text)
{
    Json document;
    try {
        document = json::parseRelaxed(text);
    } catch (const nlohmann::json::parse_error &e) {
        throw Error(json::parseErrorText(e));
    }
    if (!document.is_object()) {
        throw Error("expected an object with \"version\" and \"rules\"");
    }
    RuleSet set;
    for (const auto &[key, value] : document.items()) {
        if (key == "version") {
            // The type test turns away -1, 2.0 and "2". The range is compared at 64 bits, before
            // the cast to one byte, or 258 would pass as 2.
            if (!value.is_number_unsigned() || value.get<std::uint64_t>() < kOldestVersion
                || value.get<std::uint64_t>() > kNewestVersion) {
                throw Error("version: expected " + std::to_string(kOldestVersion) + " to " + std::to_string(kNewestVersion)
                            + ", the versions sing-box 1.12 reads");
            }
            set.version = std::uint8_t(value.get<std::uint64_t>());
        } else if (key == "rules") {
            set.rules = rules(value, "rules");
        } else {
            throw Error(key + ": not a field of a rule set");
        }
    }
    // RuleSet starts with version 2, so an absent version would otherwise go unnoticed. Absent
    // "rules" just gives an empty set.
    if (!document.contains("version")) {
        throw Error("version: missing");
    }
    return set;
}

} // namespace vexil::ruleset
