#pragma once

// The scripts the login tests give the fake set-up wizard
// (tests/support/fakewizard_main.cpp) and the frames it records.
#include "auth/login.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace FakeWizard {

inline QJsonObject send(int type, const QJsonObject &payload = {})
{
    return {{QStringLiteral("send"), type}, {QStringLiteral("payload"), payload}};
}

inline QJsonObject await(int type)
{
    return {{QStringLiteral("await"), type}};
}

inline QJsonObject step(const char *name, const QJsonValue &value)
{
    return {{QLatin1String(name), value}};
}

// One frame the wizard received.
struct Frame
{
    int type = 0;
    QJsonObject payload;
    QByteArray raw;

    // The type of the answer's "error" object.
    int errorType() const
    {
        return payload.value(QStringLiteral("error"))
            .toObject()
            .value(QStringLiteral("type"))
            .toInt(-1);
    }
};

// Writes the script to `base`.json and makes it the one the next fake wizard
// plays, recording to `base`.record.
inline bool useScript(const QString &base, const QJsonArray &script)
{
    QFile file(base + QStringLiteral(".json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(script).toJson()) < 0
        || !file.flush())
        return false;
    qputenv("FAKE_WIZARD_SCRIPT", QFile::encodeName(file.fileName()));
    qputenv("FAKE_WIZARD_RECORD", QFile::encodeName(base + QStringLiteral(".record")));
    return true;
}

// The frames in a record file, in the order received; none when the file
// does not exist.
inline QList<Frame> readRecord(const QString &path)
{
    QList<Frame> frames;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return frames;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.isEmpty())
            continue;
        Frame frame;
        frame.type = entry.value(QStringLiteral("type")).toInt();
        frame.raw = entry.value(QStringLiteral("payload")).toString().toUtf8();
        frame.payload = QJsonDocument::fromJson(frame.raw).object();
        frames << frame;
    }
    return frames;
}

// Answers the login's questions as the test set them and counts them.
struct Prompt : LoginPrompt
{
    int crashes = 0;
    int otherAccounts = 0;
    bool restart = false;
    bool restartAfterCrash() override
    {
        ++crashes;
        const bool answer = restart;
        restart = false; // restart once, then quit
        return answer;
    }
    void otherAccount() override { ++otherAccounts; }
};

} // namespace FakeWizard
