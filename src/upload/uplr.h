#pragma once

#include <QByteArray>
#include <QString>

// The transfer-report sender: sends batches of transfer statistics to the
// statistics service from a thread of its own. So far it keeps where to send
// them; the sender and its thread come with the upload pipeline.
namespace uplr {

void start_networkthread(const QString &baseAddress, const QByteArray &userAgent);
// Ends the sender's thread, waiting at most 100 ms.
void shutdown();

} // namespace uplr
