#pragma once

#include <QObject>
#include <QString>

#include <functional>

// The account-warning station: decides, from the account's lock state, which
// warning to show and whether sync or everything must stop, and asks the
// application object to do so through its four request signals. Each request
// carries the continuation that the receiver runs once it has carried the
// request out.
//
// Lives on the GUI thread, owned by the application object. So far it only
// holds its requests; the warning policy comes with the warning dialogs.
class errorstation : public QObject
{
    Q_OBJECT

public:
    using after_func = std::function<void()>;

    // appDataDir keeps the station's history of dismissed warnings.
    explicit errorstation(const QString &appDataDir, QObject *parent = nullptr);

    const QString &appDataDir() const { return m_appDataDir; }

signals:
    void stop_everything(errorstation::after_func after);
    void stop_only_sync(errorstation::after_func after);
    void start_everything(errorstation::after_func after);
    void kill_application();

private:
    QString m_appDataDir;
};
