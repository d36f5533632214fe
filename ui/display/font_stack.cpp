/*
 * Holds two ordered lists of font families and narrows such a list to what a machine can draw,
 * swapping system and generic names for the caller's own families.
 */
#include "display/font_stack.h"

namespace vexil::display {

QStringList appFontStack()
{
    return {QStringLiteral("Roboto"), QStringLiteral("Helvetica"), QStringLiteral("Arial"),
            QStringLiteral("PingFang SC"), QStringLiteral("Microsoft YaHei"), QStringLiteral("sans-serif")};
}

QStringList mainScreenFontStack()
{
    return {QStringLiteral("system-ui"), QStringLiteral("-apple-system"), QStringLiteral("BlinkMacSystemFont"),
            QStringLiteral("Segoe UI"), QStringLiteral("sans-serif")};
}

namespace {

bool isSystemUiName(const QString &name)
{
    return name == u"system-ui" || name == u"-apple-system" || name == u"BlinkMacSystemFont";
}

bool isGenericName(const QString &name)
{
    static const QStringList generic{QStringLiteral("sans-serif"), QStringLiteral("serif"),
                                     QStringLiteral("monospace"), QStringLiteral("cursive"),
                                     QStringLiteral("fantasy")};
    return generic.contains(name);
}

} // namespace

QStringList resolveFontStack(const QStringList &stack, const FontChoices &choices)
{
    QStringList families;
    const auto add = [&families](const QString &family) {
        // Case is ignored: an installed "Arial" followed by "sans-serif" standing for "arial"
        // gives one entry, in the earlier place.
        if (!family.isEmpty() && !families.contains(family, Qt::CaseInsensitive))
            families << family;
    };
    for (const QString &raw : stack) {
        const QString name = raw.trimmed();
        // System and generic names are tested first and never reach installed(); with that
        // function unset, the other names are dropped.
        if (isSystemUiName(name))
            add(choices.systemUi);
        else if (isGenericName(name))
            add(choices.sansSerif);
        else if (choices.installed && choices.installed(name))
            add(name);
    }
    // A stack without generic names can end up empty here; an empty sansSerif leaves it so.
    if (families.isEmpty())
        add(choices.sansSerif);
    return families;
}

} // namespace vexil::display
