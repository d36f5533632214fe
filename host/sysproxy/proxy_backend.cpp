/*
 * Gathers what the platform backends share: taking the address apart, the common bypass list and
 * the wording of failures. A backend adds each failed step to one FailureLog and carries on;
 * whoever started the change then asks it for a Status, which is the first failure or success.
 */
#include "proxy_backend.h"

#include "logging/logger.h"

namespace vexil::sysproxy {

std::optional<ProxyAddress> splitAddress(const QString &setting)
{
    // Only the colon is required: "[::1]:15490" gives "[::1]" and "15490", while "host:" gives an
    // empty port.
    const qsizetype colon = setting.lastIndexOf(u':');
    if (colon < 0) {
        return std::nullopt;
    }
    return ProxyAddress{setting, setting.left(colon), setting.mid(colon + 1)};
}

const QStringList &bypassList()
{
    static const QStringList kBypass = {QStringLiteral("127.0.0.1"),      QStringLiteral("localhost"),
                                        QStringLiteral("10.0.0.0/8"),     QStringLiteral("172.16.0.0/12"),
                                        QStringLiteral("192.168.0.0/16"), QStringLiteral("*.local")};
    return kBypass;
}

QString targetFailure(const QString &target, const QString &error)
{
    return QStringLiteral("设置系统代理失败（") + target + QStringLiteral("）: ") + error;
}

void FailureLog::add(const QString &tool, const QString &target, const QString &error)
{
    warn(tool, target, error);
    if (!m_first) {
        m_first = targetFailure(target, error);
    }
}

void FailureLog::warn(const QString &tool, const QString &target, const QString &error) const
{
    logging::warn(logging::kTargetSysproxy, tool + QStringLiteral(" on ") + target + QStringLiteral(" failed: ") + error);
}

Status FailureLog::status() const
{
    return m_first ? Status::failure(*m_first) : success();
}

} // namespace vexil::sysproxy
