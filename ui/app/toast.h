#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

namespace vexil::app {

// One message at a time. Each show starts its own timer, and a timer only
// clears the message it was started for, so an old one never cuts a newer
// message short.
class Toast : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString tone READ tone NOTIFY changed)
    Q_PROPERTY(int durationMs READ durationMs NOTIFY changed)
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    Q_PROPERTY(quint64 sequence READ sequence NOTIFY changed)
public:
    explicit Toast(QObject *parent = nullptr) : QObject(parent) {}

    QString message() const { return m_message; }
    QString tone() const { return m_tone; }
    int durationMs() const { return m_durationMs; }
    bool visible() const { return !m_message.isEmpty(); }
    quint64 sequence() const { return m_sequence; }

    Q_INVOKABLE void show(const QString &message, const QString &tone = QStringLiteral("status"), int durationMs = 2000);
    Q_INVOKABLE void clear();

signals:
    void changed();

private:
    QString m_message;
    QString m_tone = QStringLiteral("status");
    int m_durationMs = 2000;
    quint64 m_sequence = 0;
};

} // namespace vexil::app
