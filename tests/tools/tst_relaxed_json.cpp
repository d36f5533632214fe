// The reader the client and the engine stand-in share for JSON as the engine
// takes it: comments and trailing commas are blanks, everything inside strings
// is left alone, and what is still not JSON stays an error.

#include "json/json_limits.h"
#include "json/relaxed_json.h"

#include <QTest>

// Runs table rows through the vexil::json readers and checks either the compact dump or the kind
// of failure. Qt Test calls a slot ending in _data first and then the slot of the same name once
// per row, so the column names and types of such a pair must match. The throwing readers are
// expected to fail with nlohmann's parse_error, while parseLimitedOrDiscarded has to report the
// same failure as a discarded value. The last slot parses nothing and looks at the blanked text
// itself.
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
        // Between the comma and the bracket lie a space, a comment and a line break, so the comma
        // can be judged only by what follows the comment.
        QTest::newRow("trailing comma before a comment") << QByteArray("[1, // last\n]") << QByteArray("[1]");
        // The second value holds an escaped quote: a scan that took it for the end of the string
        // would treat //b as a comment.
        QTest::newRow("comment markers inside strings") << QByteArray("{\"u\":\"https://x/#a,]\",\"p\":\"a\\\"//b\"}")
                                                        << QByteArray("{\"u\":\"https://x/#a,]\",\"p\":\"a\\\"//b\"}");
        QTest::newRow("comma then comment then a value") << QByteArray("[1, /* two */ 2]") << QByteArray("[1,2]");
        QTest::newRow("a double comma is still an error") << QByteArray("[1,,]") << QByteArray();
        QTest::newRow("an unclosed block comment is an error") << QByteArray("{\"a\":1 /* ") << QByteArray();
        QTest::newRow("a lone slash is an error") << QByteArray("{\"a\": / 1}") << QByteArray();
        // The engine ends a line comment at the line break only.
        QTest::newRow("a line comment runs past a NUL byte") << QByteArray("//\t\0 6006", 9) << QByteArray();
        // The object is still part of the comment here, so no document is left, and empty input is
        // a parse error.
        QTest::newRow("a line comment runs past a lone carriage return")
            << QByteArray("// title\r{\"a\":1}") << QByteArray();
        QTest::newRow("CRLF line ends") << QByteArray("// title\r\n{\"a\":\r\n1}\r\n") << QByteArray("{\"a\":1}");
    }
    void reads()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        try {
            // Pointer and size rather than a C string, so that the bytes after a NUL reach the
            // reader.
            const auto parsed = vexil::json::parseRelaxed(std::string_view(text.constData(), std::size_t(text.size())));
            // A dump is never empty text, so a row that expects an error fails here if its text
            // parses.
            QCOMPARE(QByteArray::fromStdString(parsed.dump()), expected);
        } catch (const nlohmann::json::parse_error &e) {
            QVERIFY2(expected.isEmpty(), e.what());
            // nlohmann starts its messages with a tag such as "[json.exception.parse_error.101]";
            // parseErrorText must return the text without it.
            QVERIFY(!vexil::json::parseErrorText(e).starts_with('['));
        }
    }
    // What comes after the parser walks documents recursively: depth is
    // refused before anything is built, and only real nesting counts.
    void nestingLimit_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("refused");
        // Two levels of "[" and "]" give "[[]]". With "{\"a\":" the innermost object has no value
        // and is not JSON, so those rows also show that depth is reported ahead of the syntax
        // error.
        const auto nested = [](int levels, const char *open, const char *close) {
            return QByteArray(open).repeated(levels) + QByteArray(close).repeated(levels);
        };
        QTest::newRow("128 arrays") << nested(128, "[", "]") << false;
        QTest::newRow("129 arrays") << nested(129, "[", "]") << true;
        QTest::newRow("129 objects") << nested(129, "{\"a\":", "}") << true;
        // Each repeat opens an array and an object, so 30000 repeats make 60000 levels.
        QTest::newRow("60000 mixed levels") << nested(30000, "[{\"k\":", "}]") << true;
        QTest::newRow("unclosed 200 levels") << QByteArray(200, '[') << true;
        QTest::newRow("brackets in a string") << "[\"" + QByteArray(500, '[') + "\"]" << false;
        QTest::newRow("escaped quote keeps the string open") << "[\"a\\\"" + QByteArray(500, '{') + "\"]" << false;
        QTest::newRow("brackets in comments") << "// " + QByteArray(500, '[') + "\n# " + QByteArray(500, '{') + "\n/* "
                + QByteArray(500, '[') + " */ [1]" << false;
        // Only four levels deep, so it is the NUL byte that gets this text refused, under a
        // message of its own.
        QTest::newRow("text after a NUL byte") << QByteArray("{\"a\":1}") + '\0' + "{{{ garbage" << true;
        // 5001 inner arrays but a depth of two: the count has to go down again at each closing
        // bracket.
        QTest::newRow("many siblings") << "[" + QByteArray("[1],").repeated(5000) + "[2]]" << false;
    }
    void nestingLimit()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, refused);
        const std::string_view view(text.constData(), std::size_t(text.size()));
        for (const bool relaxed : {true, false}) {
            try {
                if (relaxed) {
                    vexil::json::parseRelaxed(view);
                } else {
                    vexil::json::parseLimited(view);
                }
                QVERIFY(!refused);
            } catch (const nlohmann::json::parse_error &e) {
                // Two kinds of refusal count as the limit, too much nesting and a NUL byte; an
                // ordinary syntax error counts as neither, so it cannot pass for a refusal.
                const bool limit = vexil::json::isNestingError(e) || QByteArrayView(e.what()).contains("NUL byte");
                QCOMPARE(limit, refused);
                if (!refused) {
                    // Only strict JSON may fail here, on the comments.
                    QVERIFY2(!relaxed && QByteArrayView(e.what()).contains("parse error"), e.what());
                }
            }
        }
        if (refused) {
            QVERIFY(vexil::json::parseLimitedOrDiscarded(view).is_discarded());
        }
    }
    // The parser calls such a number out of range, not a parse error; every
    // reader here promises parse errors only.
    void numberBeyondDouble_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("alone") << QByteArray("1e400");
        QTest::newRow("negative, in an array") << QByteArray("[1, -1e400]");
        QTest::newRow("in an object") << QByteArray("{\"data\": {\"u\": 1e30308}}");
    }
    void numberBeyondDouble()
    {
        QFETCH(QByteArray, text);
        const std::string_view view(text.constData(), std::size_t(text.size()));
        // nlohmann's out_of_range is not derived from parse_error, so letting it through unchanged
        // would fail this check.
        QVERIFY_THROWS_EXCEPTION(nlohmann::json::parse_error, vexil::json::parseRelaxed(view));
        QVERIFY_THROWS_EXCEPTION(nlohmann::json::parse_error, vexil::json::parseLimited(view));
        // A writable copy of its own, so that nothing done to the buffer can reach the bytes view
        // still refers to below.
        std::string buffer(view);
        QVERIFY_THROWS_EXCEPTION(nlohmann::json::parse_error, vexil::json::parseRelaxedBuffer(buffer.data(), buffer.size()));
        QVERIFY(vexil::json::parseLimitedOrDiscarded(view).is_discarded());
    }
    void lineNumbersSurvive()
    {
        // One line break sits inside the comment and one after it; keeping both, and the length,
        // lets a parser's line and offset still point into the text as it was written.
        const std::string blanked = vexil::json::blankExtensions("/* one\ntwo */\n{\"a\": 1,}");
        QCOMPARE(std::count(blanked.begin(), blanked.end(), '\n'), 2);
        QCOMPARE(blanked.size(), std::string("/* one\ntwo */\n{\"a\": 1,}").size());
    }
};

QTEST_GUILESS_MAIN(TestRelaxedJson)
#include "tst_relaxed_json.moc"
