#pragma once

// Files the simulator serves under /assets/, for records that link to them
// (a payment method's icon).

#include "http.h"

namespace panelsim {

// GET /assets/NAME: the file, or 404 when there is none of that name.
HttpResponse asset(const QString &name);

} // namespace panelsim
