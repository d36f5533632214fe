#pragma once

// Font stacks written the way a style sheet lists them: families in order of
// preference, ending in a generic name. Qt takes one family per text item, so
// the stack is narrowed to the families this machine has, the generic names
// standing for the platform's own choices.

#include <QString>
#include <QStringList>

#include <functional>

namespace vexil::display {

// The whole program.
QStringList appFontStack();
// The main screen ("/" with both of its tabs).
QStringList mainScreenFontStack();

struct FontChoices {
    // Whether a family is installed.
    std::function<bool(const QString &)> installed;
    // What "system-ui", "-apple-system" and "BlinkMacSystemFont" mean here:
    // the platform's interface font.
    QString systemUi;
    // What "sans-serif" (and any other generic name) means here.
    QString sansSerif;
};

// The stack with every family this machine lacks left out and the generic
// names replaced, in order and without repeats; never empty while
// `choices.sansSerif` is set.
QStringList resolveFontStack(const QStringList &stack, const FontChoices &choices);

} // namespace vexil::display
