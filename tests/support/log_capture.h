#pragma once

// Installs a logger that writes to a temporary file instead of standard output,
// for the life of the object, so a test can read back what the host logged.

#include "logging/logger.h"

#include <QString>

#include <cstdio>
#include <memory>

namespace vexil::test {

class LogCapture {
public:
    LogCapture()
        : m_console(std::tmpfile()),
          m_logger(std::make_unique<logging::Logger>(QString(), QStringLiteral("VEXIL.log"), m_console))
    {
        logging::install(m_logger.get());
    }
    ~LogCapture()
    {
        logging::install(nullptr);
        m_logger.reset();
        std::fclose(m_console);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QString text() const
    {
        std::fflush(m_console);
        std::rewind(m_console);
        QByteArray all;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, m_console)) {
            all += buffer;
        }
        return QString::fromUtf8(all);
    }

private:
    FILE *m_console;
    std::unique_ptr<logging::Logger> m_logger;
};

} // namespace vexil::test
