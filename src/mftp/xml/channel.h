#pragma once

#include <QMetaType>
#include <QString>

class QXmlStreamReader;

namespace Mftp {

// What the update server offers for the client's channel and platform.
// Plain value; travels between threads as the meta-type "Mftp::Channel".
struct Channel
{
    // One file to download: where, how big, its MD5 and the name to save under.
    struct Entry
    {
        QString url;
        qint64 size = 0;
        QString md5;
        QString name;
    };

    Channel() = default;
    // Reads a complete update reply from the stream's current token.
    explicit Channel(QXmlStreamReader &reader);

    // "\nWin: [ md5 : size ] url \nMac: [ md5 : size ] url" of the two installers.
    QString toString() const;

    QString version;        // dotted numbers
    Entry windowsInstaller; // "bin" inside "pc"
    Entry windowsScript;    // "script" inside "pc"
    Entry macInstaller;     // "bin" inside "mac"
    Entry macScript;        // "script" inside "mac"
    bool forced = false;    // set by the update check from the "x-forceupdate" header
};

} // namespace Mftp

Q_DECLARE_METATYPE(Mftp::Channel)
