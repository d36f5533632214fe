#pragma once

// The cases live in tst_config_builder.cpp, away from moc, whose tokenizer
// cannot read every raw string literal they use.

#include <QObject>

class TestConfigBuilder : public QObject {
    Q_OBJECT

private slots:
    void selectorReplacesGroups();
    void selectorDefault_data();
    void selectorDefault();
    void legacyDnsServers();
    void dnsDetours();
    void bypassRules();
    void alpn();
    void domesticRulesSurvive();
    void inbounds_data();
    void inbounds();
    void ownListenersAndFiles_data();
    void ownListenersAndFiles();
    void deterministicAndRunnable();
    void badSource();
    void engineSchema_data();
    void engineSchema();
    void exactNameWinsDefault();
};
