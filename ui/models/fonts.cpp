/*
 * Resolves the program's font stacks against the fonts installed on this machine. The constructor
 * keeps the first family of two stacks for QML, while applyAppFont gives the application the whole
 * resolved list. Both read the font database through machineChoices.
 */
#include "models/fonts.h"

#include "display/font_stack.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

namespace vexil::models {

namespace {

display::FontChoices machineChoices()
{
    QFont sans(QStringLiteral("sans-serif"));
    sans.setStyleHint(QFont::SansSerif);
    return {
        [](const QString &family) { return QFontDatabase::hasFamily(family); },
        QFontDatabase::systemFont(QFontDatabase::GeneralFont).family(),
        QFontInfo(sans).family(),
    };
}

QString firstOf(const QStringList &stack)
{
    // value(0) gives an empty string when nothing resolves, where first() would fail on an empty
    // list.
    const QStringList families = display::resolveFontStack(stack, machineChoices());
    return families.value(0);
}

} // namespace

Fonts::Fonts(QObject *parent)
    : QObject(parent)
    , m_app(firstOf(display::appFontStack()))
    , m_mainScreen(firstOf(display::mainScreenFontStack()))
{
}

void Fonts::applyAppFont(QGuiApplication &app)
{
    QFont font = app.font();
    // The whole list, so that a glyph the first family lacks comes from the next.
    font.setFamilies(display::resolveFontStack(display::appFontStack(), machineChoices()));
    QGuiApplication::setFont(font);
}

} // namespace vexil::models
