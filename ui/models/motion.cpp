#include "models/motion.h"

#include <QtGlobal>

#ifdef Q_OS_MACOS
#include <CoreFoundation/CoreFoundation.h>
#endif

namespace vexil::models {

Motion::Motion(QObject *parent)
    : QObject(parent)
    , m_reduced(systemAsksForLess())
{
}

void Motion::setReduced(bool reduced)
{
    if (reduced != m_reduced) {
        m_reduced = reduced;
        emit reducedChanged();
    }
}

bool Motion::systemAsksForLess()
{
    const QByteArray forced = qgetenv("VEXIL_REDUCED_MOTION");
    if (!forced.isEmpty()) {
        return forced == "1";
    }
#ifdef Q_OS_MACOS
    // Qt 6.4 has no style hint for it; the "Reduce motion" switch of the
    // accessibility display settings is this preference.
    Boolean valid = false;
    const Boolean value = CFPreferencesGetAppBooleanValue(CFSTR("reduceMotion"), CFSTR("com.apple.universalaccess"), &valid);
    return valid && value;
#else
    return false;
#endif
}

} // namespace vexil::models
