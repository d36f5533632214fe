#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqml.h>

class QGuiApplication;

namespace vexil::models {

// The families the font stacks come to on this machine. `app` is also the
// application's default font, so text that names no family uses it.
class Fonts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString app READ app CONSTANT)
    Q_PROPERTY(QString mainScreen READ mainScreen CONSTANT)
public:
    explicit Fonts(QObject *parent = nullptr);

    QString app() const { return m_app; }
    QString mainScreen() const { return m_mainScreen; }

    // Makes the program's stack the default font; before any window is made.
    static void applyAppFont(QGuiApplication &app);

private:
    QString m_app;
    QString m_mainScreen;
};

} // namespace vexil::models
