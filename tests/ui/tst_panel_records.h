#pragma once

// The cases live in tst_panel_records.cpp, away from moc, whose tokenizer cannot
// read every raw string literal they use.

#include <QObject>

class TestPanelRecords : public QObject {
    Q_OBJECT

private slots:
    void sharedRules();
    void envelope_data();
    void envelope();
    void networkErrors_data();
    void networkErrors();
    void endpointDocuments_data();
    void endpointDocuments();
    void errorAnswers_data();
    void errorAnswers();
    void signIn();
    void subscription_data();
    void subscription();
    void subscriptionNumbers();
    void subscriptionPerFamily_data();
    void subscriptionPerFamily();
    void subscriptionToken();
    void numbersBeyond64Bits_data();
    void numbersBeyond64Bits();
    void otherRecords();
    void plans();
    void orders();
    void tickets();
    void replyStateByFamily_data();
    void replyStateByFamily();
    void trafficAndInvitations();
    void invitationStatistics_data();
    void invitationStatistics();
    void malformedAnswers_data();
    void malformedAnswers();
};
