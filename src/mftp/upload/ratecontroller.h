#pragma once

#include <QMap>
#include <QObject>
#include <QString>

class QTimer;

namespace Mftp {
class UploadDevice;
}

// Limits the total upload bandwidth of the client to the rate of
// "network/uploadrate" (bytes per second, 0 = unlimited) and carries the
// maximum number of parallel uploads ("network/maxuploadthreads"). Every
// upload device asks it before each read how many bytes it may take; the
// controller hands out a budget per 200 ms tick, lets devices overdraw it
// under conditions that depend on how often each was refused and on a
// pressure value, and on every tick wakes the devices so that the network
// stack reads from them again.
//
// One instance per process (create, instance), living until the process
// ends. Its timer and tick run on the thread that created it; allowance, the
// notifications and removeStarved are called directly from the upload
// threads. One mutex guards all its state; the wake-ups are posted to the
// devices' threads while it is held, so a device being destroyed (which
// takes the mutex in removeStarved first) is never woken after it is gone.
class RateController : public QObject
{
    Q_OBJECT

public:
    // Creates the process's instance once (later calls are ignored).
    static void create(int maxUploads, qint64 rate);
    // The instance, or null before create (no lock).
    static RateController *instance();

    int maxUploads() const;
    // Assigns the next identifier (the first is 2) and registers the device.
    int registerDevice(Mftp::UploadDevice *device);
    // How many of `wanted` bytes device `id` may read now; 0 means wait.
    qint64 allowance(int id, qint64 wanted);

    // The process uses the one instance of create(); tests make their own.
    RateController(int maxUploads, qint64 rate);

    // For tests and diagnostics, under the mutex.
    qint64 rate() const;
    bool isTicking() const;
    bool isEnabled() const;
    int pressure() const;
    bool isStarved(int id) const;
    bool isRegistered(int id) const;
    int refusals(int id) const;

public slots:
    void changeMaxUploads(int uploads);
    void changeRate(qint64 newrate);
    void rateChanged(qint64 newrate);
    void starvedNotification(Mftp::UploadDevice *obj);
    void usedNotification(Mftp::UploadDevice *obj);
    void removeStarved(int id);
    void tick();

signals:
    void maxUploadsChanged(int uploads);
    // At the end of every period (tick): the bytes granted during it,
    // overdrafts included. Emitted on the controller's thread, unlocked.
    void periodGranted(qint64 bytes);

private:
    qint64 scaleByPressure(qint64 grant) const;
    qint64 refuse(int id);

    qint64 m_counter = 1;
    bool m_enabled = false;
    int m_pressure = 0;
    QTimer *m_timer;
    qint64 m_budget = 0;
    qint64 m_rate = 0;
    qint64 m_charged = 0;
    qint64 m_overdraft = 0;
    qint64 m_grantedInPeriod = 0;
    int m_maxUploads = 0;
    QMap<int, Mftp::UploadDevice *> m_starved;
    QMap<int, Mftp::UploadDevice *> m_used;
    QMap<int, Mftp::UploadDevice *> m_registered;
    QMap<int, int> m_refusals;
};

// The paths from which live upload devices read, one entry per path however
// many devices read it. A device enters its path when it is made and removes
// it when it goes; a device whose path is missing reads nothing. Any thread;
// a mutex of its own guards the set (never held with the controller's).
namespace upload_device_registry {
void insert(const QString &path);
void remove(const QString &path);
bool contains(const QString &path);
bool isEmpty();
} // namespace upload_device_registry
