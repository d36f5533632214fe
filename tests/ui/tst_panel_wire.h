#pragma once

// The cases live in tst_panel_wire.cpp, away from moc, whose tokenizer cannot
// read every raw string literal they use.

#include "panel/panel_parse.h"
#include "support/real_host.h"

#include <QObject>

class TestPanelWire : public QObject {
    Q_OBJECT

    vexil::test::RealHost m_fixture;
    QString m_auth;
    QString m_tradeNo;

    vexil::panel::Json simCall(const QString &method, const QString &path) const;
    // Runs the typed call of a row; the calls that learn something keep it.
    void run(const QString &name);

private slots:
    void initTestCase();
    void everyCallOnTheWire_data();
    void everyCallOnTheWire();
};
