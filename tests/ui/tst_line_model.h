#pragma once

// The cases live in tst_line_model.cpp, away from moc, whose tokenizer cannot
// read every raw string literal they use.

#include <QObject>

class TestLineModel : public QObject {
    Q_OBJECT

private slots:
    void readingLineJson_data();
    void readingLineJson();
    void lineKeys_data();
    void lineKeys();
    void lineKeyTexts_data();
    void lineKeyTexts();
    void nameRules_data();
    void nameRules();
    void shareUris();
    void matching();
    void selectorTags_data();
    void selectorTags();
    void endpoints_data();
    void endpoints();
    void engineSource();
    void deepBodiesAreRefused();
    void exactNameWins_data();
    void exactNameWins();
};
