// The rule-set commands alone, without the host and client libraries
// vexil-tool needs: the build compiles rules/ with this before anything else
// is built.

#include "rule_set_command.h"

int main(int argc, char *argv[])
{
    return runRuleSetCommand("vexil-rule-set", std::vector<std::string>(argv + 1, argv + argc));
}
