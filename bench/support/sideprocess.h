#pragma once

// For benchmarks that run each side in a process of its own, so that their
// memory figures do not mix: this program run again with the arguments, and
// the figures it printed on one line, separated by blanks.

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QProcess>
#include <QStringList>

namespace MivraBench {

// The figures of the child run, exactly `count` of them; empty when the run
// failed, outlasted timeoutMs or printed another number of figures.
inline QList<QByteArray> runSideProcess(const QStringList &arguments, int count, int timeoutMs)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(timeoutMs) || child.exitStatus() != QProcess::NormalExit
        || child.exitCode() != 0)
        return {};
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    return fields.size() == count ? fields : QList<QByteArray>();
}

} // namespace MivraBench
