#pragma once

// The file-system API POSTs a test service received, one line each:
// "<path> <parameter>=<value>" with the decoded query items.

#include "support/testservice.h"

#include <QString>
#include <QStringList>
#include <QUrl>

namespace SyncTest {

inline QStringList postLines(const TestSupport::TestService &service)
{
    QStringList out;
    for (const TestSupport::RecordedRequest &request : service.requests()) {
        if (request.method != "POST" || !request.path.startsWith("/mfs/"))
            continue;
        QString line = QString::fromUtf8(request.path);
        for (const auto &item : request.query().queryItems(QUrl::FullyDecoded))
            line += QLatin1Char(' ') + item.first + QLatin1Char('=') + item.second;
        out << line;
    }
    return out;
}

} // namespace SyncTest
