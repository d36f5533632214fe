#pragma once

#include <string>
#include <string_view>
#include <vector>

// PROGRAM compile SOURCE.json OUTPUT.srs
// PROGRAM check FILE.srs
// args are the words after PROGRAM ("vexil-tool rule-set", or the build's own
// small compiler). Returns the exit code: 0 done, 1 the files are wrong, 2 bad arguments.
int runRuleSetCommand(std::string_view program, const std::vector<std::string> &args);
