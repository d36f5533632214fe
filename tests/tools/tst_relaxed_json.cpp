// The reader the client and the engine stand-in share for JSON as the engine
// takes it: comments and trailing commas are blanks, everything inside strings
// is left alone, and what is still not JSON stays an error.

#include "json/relaxed_json.h"

#include <QTest>

class TestRelaxedJson : public QObject {
    Q_OBJECT

private slots:
    void reads_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected"); // compact; empty: a parse error
        QTest::newRow("plain") << QByteArray("{\"a\":[1,2]}") << QByteArray("{\"a\":[1,2]}");
        QTest::newRow("line comments before the document")
            << QByteArray("//profile-title: base64:eA==\n//subscription-userinfo: upload=0\n{\"a\":1}") << QByteArray("{\"a\":1}");
        QTest::newRow("hash and block comments") << QByteArray("{ # note\n \"a\": /* x, } */ 1 }") << QByteArray("{\"a\":1}");
        QTest::newRow("trailing commas") << QByteArray("{\"a\": [1, 2,], \"b\": {\"c\": 3,},}") << QByteArray("{\"a\":[1,2],\"b\":{\"c\":3}}");
        QTest::newRow("trailing comma before a comment") << QByteArray("[1, // last\n]") << QByteArray("[1]");
        QTest::newRow("comment markers inside strings") << QByteArray("{\"u\":\"https://x/#a,]\",\"p\":\"a\\\"//b\"}")
                                                        << QByteArray("{\"u\":\"https://x/#a,]\",\"p\":\"a\\\"//b\"}");
        QTest::newRow("comma then comment then a value") << QByteArray("[1, /* two */ 2]") << QByteArray("[1,2]");
        QTest::newRow("a double comma is still an error") << QByteArray("[1,,]") << QByteArray();
        QTest::newRow("an unclosed block comment is an error") << QByteArray("{\"a\":1 /* ") << QByteArray();
        QTest::newRow("a lone slash is an error") << QByteArray("{\"a\": / 1}") << QByteArray();
        // The engine ends a line comment at the line break only.
        QTest::newRow("a line comment runs past a NUL byte") << QByteArray("//\t\0 6006", 9) << QByteArray();
        QTest::newRow("a line comment runs past a lone carriage return")
            << QByteArray("// title\r{\"a\":1}") << QByteArray();
        QTest::newRow("a number beyond a double is a parse error") << QByteArray("{\"a\": [1, 1e400,]}") << QByteArray();
        QTest::newRow("CRLF line ends") << QByteArray("// title\r\n{\"a\":\r\n1}\r\n") << QByteArray("{\"a\":1}");
    }
    void reads()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        try {
            const auto parsed = vexil::json::parseRelaxed(std::string_view(text.constData(), std::size_t(text.size())));
            QCOMPARE(QByteArray::fromStdString(parsed.dump()), expected);
        } catch (const nlohmann::json::parse_error &e) {
            QVERIFY2(expected.isEmpty(), e.what());
            QVERIFY(!vexil::json::parseErrorText(e).starts_with('['));
        }
    }
    void lineNumbersSurvive()
    {
        const std::string blanked = vexil::json::blankExtensions("/* one\ntwo */\n{\"a\": 1,}");
        QCOMPARE(std::count(blanked.begin(), blanked.end(), '\n'), 2);
        QCOMPARE(blanked.size(), std::string("/* one\ntwo */\n{\"a\": 1,}").size());
    }
};

QTEST_GUILESS_MAIN(TestRelaxedJson)
#include "tst_relaxed_json.moc"
