#pragma once

// The data set the simulator starts with. Everything in it is made-up test
// data of the simulator: the accounts, passwords and tokens exist nowhere else.

#include <nlohmann/json.hpp>

#include <QtGlobal>

namespace panelsim {

using Json = nlohmann::ordered_json;

// Times are panel times (seconds since the epoch), placed around `nowSec` so
// that the demo plan is always running and the history always lies behind.
Json demoDataSet(qint64 nowSec);

// A seed file replaces whole top-level members of the data set ("users",
// "servers", ...); what it leaves out stays as built in.
Json mergeSeed(Json base, const Json &seed);

} // namespace panelsim
