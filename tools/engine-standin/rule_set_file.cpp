/*
 * Opens a local rule set by its absolute path and gives, as text, the first reason it would not
 * load. Depending on the format, the bytes go to a check of the binary header or to a parse, a
 * schema check and a trial making of the rules. Parse and decode exceptions are caught and turned
 * into text, so those failures reach the caller like the others.
 */
#include "rule_set_file.h"

#include "json/relaxed_json.h"
#include "rule_checks.h"
#include "schema_check.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace standin {

namespace {

QString openError(const QString &path)
{
    const QFileInfo info(path);
    // The cause is worked out from the state of the path. Existence has to be asked first: a
    // missing path is no directory either, and would end up as EACCES.
    const int code = !info.exists() ? ENOENT : info.isDir() ? EISDIR : EACCES;
    return QStringLiteral("open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)).toLower());
}

// Go's io.ReadFull: nothing read is "EOF", a short read "unexpected EOF".
QString shortRead(qsizetype got)
{
    return got == 0 ? QStringLiteral("EOF") : QStringLiteral("unexpected EOF");
}

QString readBinary(const QByteArray &bytes, int minor)
{
    if (bytes.size() < 3) {
        return shortRead(bytes.size());
    }
    if (!bytes.startsWith("SRS")) {
        return QStringLiteral("invalid sing-box rule-set file");
    }
    if (bytes.size() < 4) {
        return QStringLiteral("EOF");
    }
    // Read as unsigned, since a byte from 0x80 up could otherwise turn negative and slip under the
    // version limit.
    const int version = quint8(bytes[3]);
    if (version > newestRuleSetVersion(minor)) {
        return QStringLiteral("unsupported version: %1").arg(version);
    }
    // The zlib reader checks its two header bytes before anything is inflated.
    const QByteArray header = bytes.mid(4, 2);
    if (header.size() < 2) {
        return shortRead(header.size());
    }
    const int cmf = quint8(header[0]);
    const int flg = quint8(header[1]);
    // The low half of the first byte must name deflate, the high half a window size of at most 7,
    // and both bytes together a multiple of 31. 0x78 0x9c passes: 0x789c is 30876, or 996 times
    // 31.
    if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0) {
        return QStringLiteral("zlib: invalid header");
    }
    return {};
}

QString readSource(const QByteArray &bytes, int minor)
{
    try {
        const auto document =
            vexil::json::parseRelaxed(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        checkRuleSetSource(document, minor);
        if (const Json *rules = member(document, "rules"); rules && rules->is_array()) {
            return makeHeadlessRules(*rules, minor);
        }
    } catch (const nlohmann::json::parse_error &e) {
        return QString::fromStdString(vexil::json::parseErrorText(e));
    } catch (const DecodeError &e) {
        return e.text;
    }
    return {};
}

} // namespace

QString readLocalRuleSet(const QString &written, const QString &format, int minor)
{
    // The engine opens the file by its absolute path, and names it so.
    const QString path = QFileInfo(written).absoluteFilePath();
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        return openError(path);
    }
    const QByteArray bytes = file.readAll();
    // A format other than "source" is read as binary.
    return format == QLatin1String("source") ? readSource(bytes, minor) : readBinary(bytes, minor);
}

} // namespace standin
