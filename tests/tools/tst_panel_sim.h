#pragma once

// The cases live in tst_panel_sim.cpp (the panel as the client uses it) and
// tst_panel_sim_faults.cpp (its request record, its checks and its faults).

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
};
