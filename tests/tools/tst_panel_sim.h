#pragma once

// The cases live in tst_panel_sim.cpp (the panel as the client uses it),
// tst_panel_sim_faults.cpp (its request record, its checks and its faults),
// tst_panel_sim_accounts.cpp (what each demo account sees) and
// tst_panel_sim_orders.cpp (an order's amounts, payment, statuses and what it grants).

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

    // tst_panel_sim_orders.cpp
    void paymentPagePays_data();
    void paymentPagePays();
    void statusFromOutside_data();
    void statusFromOutside();
    void surplusOnPlanChange_data();
    void surplusOnPlanChange();
    void seededOrderAmounts();
    void methodIcons_data();
    void methodIcons();
    void paidOrderGrantsPlan_data();
    void paidOrderGrantsPlan();
};
