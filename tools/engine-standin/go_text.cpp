/*
 * Checks base64 text, UUID text and the readability of a file, and gives the error text Go would
 * print, or an empty one when the input is accepted. The base64 and UUID checks work on bytes, so
 * offsets and lengths in their messages count bytes and not characters. base64StdError() also
 * works out the decoded size without building the decoded data, and readFileError() opens the file
 * and tries one byte.
 */
#include "go_text.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace standin::go {

namespace {

// Maps the standard alphabet to 0-63 and gives -1 for the rest, including '=', line breaks and the
// URL-safe '-' and '_'. base64StdError() uses only the sign, to tell data from everything else.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

bool newline(char c)
{
    return c == '\n' || c == '\r';
}

QString corrupt(qsizetype offset)
{
    return QStringLiteral("illegal base64 data at input byte %1").arg(offset);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Each start names the first digit of a pair, and the byte after it is read without a bounds
// check, so the caller must have settled the length first.
bool hexPairs(const QByteArray &s, std::initializer_list<int> starts)
{
    for (const int x : starts) {
        if (hexValue(s[x]) < 0 || hexValue(s[x + 1]) < 0) {
            return false;
        }
    }
    return true;
}

} // namespace

// One quantum of four characters at a time, as decodeQuantum walks them: the
// offsets it reports differ by case (a bad character, padding too early, too
// little padding, text after the padding, input ending inside a quantum).
QString base64StdError(const QByteArray &src, qsizetype *decodedSize)
{
    const qsizetype size = src.size();
    qsizetype si = 0;
    qsizetype n = 0;
    while (si < size) {
        int j = 0;
        bool last = false;
        for (; j < 4; ++j) {
            if (si == size) {
                if (j == 0) {
                    break;
                }
                // Points at the start of the unfinished quantum: "QUJDR" ends with si = 5 and j =
                // 1, which reports byte 4.
                return corrupt(si - j);
            }
            const char in = src[si++];
            if (base64Value(in) >= 0) {
                continue;
            }
            if (newline(in)) {
                // Undoes the loop's increment, so a line break takes no place in the quantum.
                --j;
                continue;
            }
            // Padding may stand only in the third or fourth place, since one character carries too
            // few bits for a byte.
            if (in != '=' || j < 2) {
                return corrupt(si - 1);
            }
            // Padding in the third place needs a second '=', possibly after line breaks: "QQ="
            // fails at 3, the end of the input, and "QQ=A" at 2.
            if (j == 2) {
                while (si < size && newline(src[si])) {
                    ++si;
                }
                if (si == size) {
                    return corrupt(size);
                }
                if (src[si] != '=') {
                    return corrupt(si - 1);
                }
                ++si;
            }
            while (si < size && newline(src[si])) {
                ++si;
            }
            // Only line breaks may follow the padding, so "QQ==A" is refused at byte 4.
            if (si < size) {
                return corrupt(si);
            }
            last = true;
            break;
        }
        // Here j is the number of data characters: 4 give three bytes, 3 give two and 2 give one.
        // It is 0 when the input ended on a quantum boundary, and that adds nothing.
        n += j > 0 ? j - 1 : 0;
        if (last || j < 4) {
            break;
        }
    }
    if (decodedSize) {
        *decodedSize = n;
    }
    return {};
}

QString quoted(const QByteArray &text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : QString::fromUtf8(text)) {
        switch (c.unicode()) {
        case '"': out += QStringLiteral("\\\""); break;
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        default:
            // Other control characters become two hex digits, so 0x01 is written \x01; text beyond
            // ASCII passes unchanged.
            if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            } else {
                out += c;
            }
        }
    }
    return out + u'"';
}

// gofrs/uuid v5 parseBytes: the length picks the form (hash-like 32,
// canonical 36, braced 34/38, URN 41/45), lengths are counted in bytes.
QString uuidError(const QString &text)
{
    QByteArray s = text.toUtf8();
    const QString format = QStringLiteral("uuid: incorrect UUID format in string ");
    switch (s.size()) {
    case 32:
    case 36:
        break;
    case 34:
    case 38:
        if (s.front() != '{' || s.back() != '}') {
            return format + quoted(s);
        }
        // Taking off the braces leaves 32 or 36 bytes, as taking the nine-byte prefix off 41 or 45
        // does below, so only two layouts remain to be checked.
        s = s.mid(1, s.size() - 2);
        break;
    case 41:
    case 45:
        if (!s.startsWith("urn:uuid:")) {
            return format + quoted(s.left(9));
        }
        s = s.mid(9);
        break;
    default:
        return QStringLiteral("uuid: incorrect UUID length %1 in string ").arg(s.size()) + quoted(s);
    }
    const QString invalid = QStringLiteral("uuid: invalid UUID format");
    if (s.size() == 36) {
        if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') {
            return format + quoted(s);
        }
        // The starts step over the dashes at 8, 13, 18 and 23 and cover the 32 digits in 16 pairs.
        return hexPairs(s, {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34}) ? QString() : invalid;
    }
    for (int i = 0; i < 32; i += 2) {
        if (!hexPairs(s, {i})) {
            return invalid;
        }
    }
    return {};
}

QString readFileError(const QString &path)
{
    const QByteArray local = QFile::encodeName(path);
    const int fd = ::open(local.constData(), O_RDONLY | O_CLOEXEC);
    const auto text = [](int code) { return QString::fromLocal8Bit(std::strerror(code)).toLower(); };
    if (fd < 0) {
        return QStringLiteral("open %1: %2").arg(path, text(errno));
    }
    char byte;
    // Opening is not enough: a directory opens read-only but fails on read. An empty file returns
    // 0 bytes and counts as readable.
    const bool readable = ::read(fd, &byte, 1) >= 0;
    // Saved before close(), which may overwrite errno.
    const int code = errno;
    ::close(fd);
    return readable ? QString() : QStringLiteral("read %1: %2").arg(path, text(code));
}

} // namespace standin::go
