#pragma once

// The models a main window is built over, made empty for a test, and the
// state hub's stand-in that the window reads.

#include "foundation/whitelabel.h"
#include "gui/mainwindowinterface.h"
#include "gui/models/downloadmodel.h"
#include "gui/models/downloadqueuemodel.h"
#include "gui/models/mountpointmodel.h"
#include "gui/models/transformmodel.h"
#include "gui/models/uploaderrormodel.h"
#include "gui/models/uploadmodel.h"
#include "state/accountinfo.h"
#include "support/modeltester.h"

#include <QObject>
#include <QString>

namespace MainWindowTesting {

// The application state as a test sets it: an account summary, the pause
// flag, and the line the hub would show. The window is attached to its
// signals, as the application attaches it to the hub's.
class FakeState : public QObject
{
    Q_OBJECT

public:
    FakeState()
    {
        MainWindowInterface::setStateSource(
            {[this] { return account; },
             [this] { return paused; },
             [this](const QString &user) {
                 if (!account.isValid())
                     return paused ? QStringLiteral("Paused")
                                   : QStringLiteral("Connecting to server...");
                 return QStringLiteral("Account: %1 | 1.00 GB used").arg(user);
             },
             [this](MainWindowInterface *window) {
                 connect(this,
                         &FakeState::AccountInfoChanged,
                         window,
                         &MainWindowInterface::AccountInfoChanged);
                 connect(this,
                         &FakeState::ApplicationPaused,
                         window,
                         &MainWindowInterface::ApplicationPaused);
                 connect(this,
                         &FakeState::ApplicationResumed,
                         window,
                         &MainWindowInterface::ApplicationResumed);
             }});
    }
    ~FakeState() override { MainWindowInterface::setStateSource({}); }

    void setAccount(const Mivra::AccountInfo &info)
    {
        account = info;
        emit AccountInfoChanged(info);
    }

    Mivra::AccountInfo account;
    bool paused = false;

signals:
    void AccountInfoChanged(Mivra::AccountInfo info);
    void ApplicationPaused();
    void ApplicationResumed();
};

// The six models of the application, empty, each watched by Qt's model
// tester while the window drives it.
struct Models
{
    UploadModel uploads;
    UploadErrorModel uploadErrors;
    MountpointModel folders;
    DownloadModel downloads;
    DownloadQueueModel downloadQueue;
    transformmodel transforms{WhiteLabel::instance()->productName(), nullptr, nullptr};

    Models()
    {
        QAbstractItemModel *const models[] =
            {&uploads, &uploadErrors, &folders, &downloads, &downloadQueue, &transforms};
        for (QAbstractItemModel *model : models)
            TestSupport::attachModelTester(model);
    }

    MainWindowInterface::Models pointers()
    {
        return {&uploads, &uploadErrors, &folders, &downloads, &downloadQueue, &transforms};
    }
};

// An account summary as received from the service.
inline Mivra::AccountInfo receivedAccount(qint64 capacity, const Error &lock = Error())
{
    Mivra::AccountInfo info;
    info.received = true;
    info.capacity = capacity;
    info.usage = 1 << 30;
    info.lockCause = lock;
    return info;
}

} // namespace MainWindowTesting
