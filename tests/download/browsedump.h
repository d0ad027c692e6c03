#pragma once

#include <QByteArray>
#include <QString>

// Readable dumps of what the Browse readers made of a reply, for the record
// tests and the fuzz target: one line per record, fields in a fixed order.
namespace BrowseDump {

// How the reply is read: "listing" (MWFolder::readXml of the whole body),
// "file" (MWFile::readXml from the start), "handed" (MWFile::readXml handed
// over at the first "file" start tag), "listed" (MWFile::readListed there).
QString read(const QByteArray &xml, const QString &how);

} // namespace BrowseDump
