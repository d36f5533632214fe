#pragma once

#include <QByteArrayView>

namespace vexil::http {

// The PEM bundle the build read from VEXIL_CA_BUNDLE (the Mozilla roots),
// compiled in so that no CA file on the user's machine is needed or trusted.
// Static storage: the view stays valid for the life of the program.
QByteArrayView builtInCaRoots();

} // namespace vexil::http
