#pragma once

#include <QObject>
#include <QtQml/qqml.h>

namespace vexil::models {

// Whether the user asked the system for less motion. The screens then show
// every count-up, sweep, pulse and slide at its end state at once.
class Motion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool reduced READ reduced WRITE setReduced NOTIFY reducedChanged)
public:
    explicit Motion(QObject *parent = nullptr);

    bool reduced() const { return m_reduced; }
    void setReduced(bool reduced);

    // The system's answer: VEXIL_REDUCED_MOTION ("1" or "0") when set, else
    // the platform's accessibility display option where one can be read.
    static bool systemAsksForLess();

signals:
    void reducedChanged();

private:
    bool m_reduced;
};

} // namespace vexil::models
