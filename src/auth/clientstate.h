#pragma once

#include <QMutex>
#include <QString>

#include <memory>

// What the login learns about the signed-in client and needs again later in
// the same flow: the account's user name and this computer's device name.
// Each setter also writes the value to the settings. One object per process,
// created on first use (on the GUI thread); getters and setters from any
// thread.
class clientstate
{
public:
    static std::shared_ptr<clientstate> instance();

    // The held user name, else the setting "locale/uname".
    QString username() const;
    void setUsername(const QString &name);
    // The held device name; empty until set (no fallback to the setting).
    QString deviceName() const;
    void setDeviceName(const QString &name);

    // The folder of the client's databases: app_data_dir() + "/db".
    static QString databaseDirectory();

private:
    // Guards m_username and m_deviceName. Taken before the settings lock,
    // never while a setter writes the settings.
    mutable QMutex m_mutex;
    QString m_username;
    QString m_deviceName;
};
