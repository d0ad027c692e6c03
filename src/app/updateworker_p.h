#pragma once

// The one download in flight of UpdateWorker's pass, shared by its two
// source files (the worker's members hold them).

#include "app/updateworker.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkReply>
#include <QTimer>

// One file in flight: the reply, the fresh ".part" file it is written to
// and the running MD5 of what was written.
struct UpdateWorker::Download
{
    Mftp::Channel::Entry entry;
    QString target;
    QFile part;
    QCryptographicHash hash{QCryptographicHash::Md5};
    qint64 written = 0;
    bool tooLarge = false;
    QNetworkReply *reply = nullptr;
    QObject *owner = nullptr; // the worker, context of the reply's connections
    QTimer idle;

    ~Download()
    {
        if (reply) {
            QObject::disconnect(reply, nullptr, owner, nullptr);
            reply->abort();
            reply->deleteLater();
        }
        if (part.isOpen())
            part.close();
        if (!part.fileName().isEmpty())
            QFile::remove(part.fileName());
    }
};
