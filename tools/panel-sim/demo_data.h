#pragma once

// The data set the simulator starts with. Everything in it is made-up test
// data of the simulator: the accounts, passwords and tokens exist nowhere else.

#include <nlohmann/json.hpp>

#include <QtGlobal>

namespace panelsim {

using Json = nlohmann::ordered_json;

// Times are panel times (seconds since the epoch), placed around `nowSec` so
// that the demo plan is always running and the history always lies behind.
// `v2board`: the lines are those of v2boardDemoServers(); the rest is the same.
Json demoDataSet(qint64 nowSec, bool v2board = false);

// The lines of the v2board flavour (demo_data_v2board.cpp): as a V2Board-family
// panel keeps them, with ids repeating across types.
Json v2boardDemoServers();

// The built-in lines of a flavour.
Json demoServers(bool v2board);

// A seed file replaces whole top-level members of the data set ("users",
// "servers", ...); what it leaves out stays as built in.
Json mergeSeed(Json base, const Json &seed);

} // namespace panelsim
