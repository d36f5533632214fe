#pragma once

// The cases live in tst_panel_sim.cpp (the panel as the client uses it),
// tst_panel_sim_faults.cpp (its request record, its checks and its faults) and
// tst_panel_sim_accounts.cpp (what each demo account sees).

#include <QObject>

class TestPanelSim : public QObject {
    Q_OBJECT

private slots:
    void signIn_data();
    void signIn();
    void authorisation_data();
    void authorisation();
    void registrationWithMailedCode();
    void orderToPaid_data();
    void orderToPaid();
    void subscriptionPointsAtListeners();
    void otherSubscriptionForms_data();
    void otherSubscriptionForms();
    void faultSwitches_data();
    void faultSwitches();
    void twoListenAddresses();

    // tst_panel_sim_faults.cpp
    void requestRecord_data();
    void requestRecord();
    void requestRecordKeepsTheLatest();
    void strictAsBoardPanels_data();
    void strictAsBoardPanels();
    void inviteStatForms();
    void misbehaviour_data();
    void misbehaviour();

    // tst_panel_sim_accounts.cpp
    void accountsApart();
    void linesFollowTheGroup_data();
    void linesFollowTheGroup();
};
