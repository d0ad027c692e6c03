// The client process of the remote-delete kill test: on a sync folder kept
// in a folder the test names, "prepare" makes a folder of files known to the
// database and the folder cache, "delete" applies the service's delete of
// that folder. The test kills it with SIGKILL while it deletes.
//
//   sync-delete-driver prepare|delete <base folder> <folder name> <files>
//
// Prints "prepared", or "start" before the delete and "done <0|1>" after it.
#include "sync/core/records/filestate.h"
#include "sync/eventrun.h"
#include "sync/events/mdeletepathevent.h"
#include "sync/syncfiles.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

void say(const QByteArray &line)
{
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

int prepare(SyncTest::EventRun &run, const QString &name, int files)
{
    const QString folder = run.local(QLatin1Char('/') + name);
    const qint64 folderId = run.context->folderCache->ensureFolder(folder);
    if (folderId <= 0)
        return 2;
    if (!run.context->database->beginTransaction())
        return 2;
    for (int i = 0; i < files; ++i) {
        const QString path = QStringLiteral("%1/f%2").arg(folder).arg(i);
        if (!SyncTest::writeFile(path, QStringLiteral("file %1 of %2").arg(i).arg(name).toUtf8()))
            return 2;
        // A synced file's row: its size and time.
        const QFileInfo info(path);
        MSync::MSyncFile row{info};
        row.setLocalSize(info.size());
        row.setModified(info.lastModified().toSecsSinceEpoch());
        row.setState(MSync::UpdatedFileState);
        row.setRemotePath(SyncTest::EventRun::remoteRoot() + path.mid(run.root().size()));
        row.setFolderId(folderId);
        if (!run.context->database->insertFile(row))
            return 2;
    }
    if (!run.context->database->endTransaction(true))
        return 2;
    say("prepared");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5)
        return 1;
    SyncTest::EventRun run(args.at(2));
    if (!run.isValid())
        return 2;
    if (args.at(1) == QLatin1String("prepare"))
        return prepare(run, args.at(3), args.at(4).toInt());

    MSync::MDeletePathEvent event(SyncTest::EventRun::remoteRoot() + QLatin1Char('/') + args.at(3),
                                  MUuid());
    if (!event.validate())
        return 3;
    QObject::connect(&event, &MSync::MAbstractEvent::eventCompleted, &app, [&] {
        say("done " + QByteArray::number(event.succeeded()));
        app.quit();
    });
    say("start");
    event.start();
    return app.exec();
}
