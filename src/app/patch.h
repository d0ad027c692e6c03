#pragma once

#include "app/patcher.h"
#include "foundation/error.h"

#include <QObject>
#include <QThread>

#include <memory>

// The one-time migration of an older client's database, decided at every
// first start-up: start runs the Patcher's main run when "main.db" is there
// and the migration was never applied, its re-check run when backup folders
// of the old database are missing from "mm.db", or nothing. A run goes on
// the Patch's own thread; success sets "patch/applied" and
// "patch/applied_again", so later starts skip the migration.
//
// Lives on the GUI thread, owned by the application object; finished(Error)
// comes exactly once per start, always in a later turn of the event loop.
class Patch : public QObject
{
    Q_OBJECT

public:
    // How long the destructor waits for a run it cut short.
    static constexpr int StopWaitMs = 5000;

    explicit Patch(QObject *parent = nullptr);
    // Cuts a run still going short and waits for it, at most StopWaitMs;
    // a run that has not ended by then is left to end on its own thread.
    ~Patch() override;

    void start();

    Patcher *patcher() const { return m_patcher.get(); }

public slots:
    void patch_finished(Patcher::PatchStats stats, Error err);
    // A run's progress is not shown anywhere.
    void patch_progress(int done, int total, QString current);

signals:
    void finished(Error error);

private:
    void emitFinished(const Error &error);

    std::shared_ptr<Patcher> m_patcher;
    // Not a member object: one still running when the Patch goes must stay.
    QThread *m_thread;
};
