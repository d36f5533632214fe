// Compiles the rule lists in rules/ into the engine's binary rule sets, and
// checks binary rule sets from anywhere before they ship. The build runs the
// same code through a small executable of its own (rule_set_main.cpp), so the
// files in a build are the files this command makes.

#include "rule_set_command.h"

#include "ruleset/source_json.h"
#include "ruleset/srs_format.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace {

namespace rs = vexil::ruleset;

int usage(std::string_view program)
{
    const std::string p(program);
    std::fprintf(stderr, "usage:\n  %s compile SOURCE.json OUTPUT.srs\n  %s check FILE.srs\n", p.c_str(), p.c_str());
    return 2;
}

// Errors here and in writeFile say the path themselves; the callers add the
// file they concern to the format's own errors.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (!in || !(text << in.rdbuf()) || in.bad()) {
        throw rs::Error(path + ": cannot be read");
    }
    return text.str();
}

// Beside the target and renamed over it only when complete: a failed or
// interrupted compile never leaves a file the build would take as fresh.
void writeFile(const std::string &path, const std::string &bytes)
{
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            throw rs::Error(path + ": cannot be written");
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    if (error) {
        const std::string why = error.message();
        std::filesystem::remove(partial, error);
        throw rs::Error(path + ": cannot be written (" + why + ")");
    }
}

void count(const rs::Rule &rule, std::size_t (&items)[5])
{
    items[0] += rule.domain.size();
    items[1] += rule.domainSuffix.size();
    items[2] += rule.domainKeyword.size();
    items[3] += rule.domainRegex.size();
    items[4] += rule.ipCidr.size();
    for (const rs::Rule &inner : rule.rules) {
        count(inner, items);
    }
}

// One line: what the engine will find in the file.
std::string summary(const rs::RuleSet &set)
{
    std::size_t items[5] = {};
    for (const rs::Rule &rule : set.rules) {
        count(rule, items);
    }
    const std::size_t n = set.rules.size();
    return "version " + std::to_string(set.version) + ", " + std::to_string(n) + (n == 1 ? " rule" : " rules")
        + ": domain " + std::to_string(items[0]) + ", domain_suffix " + std::to_string(items[1]) + ", domain_keyword "
        + std::to_string(items[2]) + ", domain_regex " + std::to_string(items[3]) + ", ip_cidr "
        + std::to_string(items[4]);
}

int fail(const std::string &message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

int compile(const std::string &source, const std::string &output)
{
    std::string bytes;
    rs::RuleSet written;
    try {
        const std::string text = readFile(source);
        try {
            bytes = rs::writeBinary(rs::fromSourceJson(text));
            // Read back before it is written: a writer fault shows here, not in the engine.
            written = rs::readBinary(bytes);
        } catch (const rs::Error &e) {
            return fail(source + ": " + e.what());
        }
        writeFile(output, bytes);
    } catch (const rs::Error &e) {
        return fail(e.what());
    }
    std::printf("%s: %s\n", output.c_str(), summary(written).c_str());
    return 0;
}

int check(const std::string &file)
{
    try {
        const std::string bytes = readFile(file);
        try {
            std::printf("%s: %s\n", file.c_str(), summary(rs::readBinary(bytes)).c_str());
            return 0;
        } catch (const rs::Error &e) {
            return fail(file + ": " + e.what());
        }
    } catch (const rs::Error &e) {
        return fail(e.what());
    }
}

} // namespace

int runRuleSetCommand(std::string_view program, const std::vector<std::string> &args)
{
    if (args.size() == 3 && args[0] == "compile") {
        return compile(args[1], args[2]);
    }
    if (args.size() == 2 && args[0] == "check") {
        return check(args[1]);
    }
    return usage(program);
}
