#pragma once

// Faults a test switches on: answers as a broken panel, server or gateway
// gives them (an error status, a dropped connection, a captive-portal page,
// numbers of the wrong type, a body cut short, ...).

#include "http.h"
#include "panel_state.h"

#include <QString>
#include <QStringList>

namespace panelsim {

struct Fault {
    int id = 0;
    QString kind;   // one of faultKinds()
    QString path;   // exact path, "prefix*", or "*" for every path
    QString listen; // only requests to this listen address; empty: all
    int status = 500;
    int delayMs = 0;
    QString message;
    int times = -1;   // how many more requests it hits; -1: no limit
    int depth = 60000; // deep: nesting levels inside "data"
    int sizeMb = 200;  // huge: length of the answer
    int bytes = 4;     // trickle: bytes per step

    Json toJson() const;
    // From a control body or from the command line ("kind=status,path=/x,status=503").
    static Fault fromJson(const Json &json, QString *error);
    static Fault fromOption(const QString &text, QString *error);

    // Whether the fault starts from the answer the panel would have given.
    bool altersNormalAnswer() const;
    // The answer of a fault that replaces the panel's own.
    HttpResponse answer() const;
    // Turns the panel's own answer into the faulty one.
    void alter(HttpResponse &response) const;
};

const QStringList &faultKinds();

// The distortions on their own, for a JSON text: the scalars inside "data" (or,
// without it, inside the whole document) of the wrong JSON type, and every
// number in turn one that fits in no common integer or double.
QByteArray withWrongTypes(const QByteArray &body);
QByteArray withBigNumbers(const QByteArray &body);

} // namespace panelsim
