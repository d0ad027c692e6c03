#pragma once

#include "foundation/error.h"
#include "foundation/filesystem.h"

#include <QFileInfo>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <utility>

// The values the upload pipeline passes around: the data of one file, the
// request that carries it through the engine, the local-to-remote root
// mapping and what an error handler answers. Built on the caller's thread,
// then touched only on the engine thread until the request has finished.
namespace mupl {

using upload_id_t = int;
using tag_t = int;

// The phase of one upload as the observers see it.
enum Action : int {
    None = 0,
    Queued = 1,
    Checksumming = 2,
    Checksummed = 3,
    Ready = 4,
    Allocating = 5,
    Uploading = 6,
    Done = 7,
    Waiting = 8,
};

// What the engine puts on its requests.
struct config
{
    QString device_name;
    QString user_agent;
};

// A local folder and the remote folder it is uploaded to. Immutable; any thread.
struct root
{
    QString local;
    QString remote;

    // The remote path of a local path at or below the root, and true; an
    // empty text and false for any other path. Both sides compare in NFC.
    std::pair<QString, bool> map(const QString &path) const;
};

// A root with the trailing "/" of both paths removed.
std::shared_ptr<root> make_root(QString local, QString remote);

// The file facts of one upload.
struct uploaddata : std::enable_shared_from_this<uploaddata>
{
    QMap<QString, QVariant> meta;
    QString local;
    QString remote;
    // The folder the file is read from: every read opens the file from it
    // without following a link below it. Empty: from the file's own folder.
    QString root;
    QString checksum;
    qint64 size = 0;
    qint64 modified = 0;
    qint64 created = 0;
    tag_t tag = -3;
    int timeout = 0;
    // When the engine last read the file's facts before reading its content
    // (ms since the epoch), and the modification time it read then, to the
    // millisecond; -1 until then, and for a copy read in place of the file.
    // The whole seconds kept above cannot show a write made in the same
    // second after that read; these can.
    qint64 read_at_ms = -1;
    qint64 read_modified_ms = -1;

    std::shared_ptr<uploaddata> with_meta(const QMap<QString, QVariant> &values);
    std::shared_ptr<uploaddata> with_tag(tag_t value);

    // True when the file's modification time (whole seconds, unsigned 32
    // bits) and size are still those recorded; a difference is warned about.
    bool unchanged(const QFileInfo &info) const;
    // The same with the facts of the open file.
    bool unchanged(const OpenFileFacts &facts) const;
    // The same, the file opened from root.
    bool unchanged() const;
};

// The data of the file at path below root, read from root without following
// a link below it (each name in its form on disk).
std::shared_ptr<uploaddata> make_uploaddata(const std::shared_ptr<root> &base, const QString &path);
// The data of the file at path below root with the facts its caller has just
// read of it (a scan's listing): no look at the disk. The path is taken as
// it stands, in whichever normalization; the engine opens either.
std::shared_ptr<uploaddata> make_uploaddata(const std::shared_ptr<root> &base,
                                            const QString &path,
                                            qint64 size,
                                            qint64 modified,
                                            qint64 created);

// One upload travelling through the engine. Its id comes from a process-wide
// atomic counter (the first request of a run gets 1).
class uploadrequest : public QObject
{
    Q_OBJECT

public:
    explicit uploadrequest(std::shared_ptr<uploaddata> uploadData);

    std::shared_ptr<uploaddata> data;
    // A file to read in place of data->local (a shadow copy); empty: none.
    QString source;
    // The file as opened for its checksum: the upload sends from the same
    // open file, so a name swapped meanwhile changes nothing. Opened by the
    // engine when the checksum starts; -1 until then.
    std::shared_ptr<const int> file;
    int fileDescriptor() const { return file ? *file : -1; }
    Error error;
    int attempts = 0;
    // The allocation answered that the service holds these bytes at the path
    // already: the upload ended without a new version (and so without a
    // push echo). Written by the engine before it reports the end.
    bool heldAlready = false;
    const upload_id_t id;
};

// An error handler's answer about one request.
struct handled_error
{
    // Cured: the request starts over.
    explicit handled_error(std::shared_ptr<uploadrequest> req);
    // Not cured: the request goes through the error check again with err.
    handled_error(std::shared_ptr<uploadrequest> req, const Error &err);

    Error error;
    bool ok;
    std::shared_ptr<uploadrequest> request;
};

} // namespace mupl

Q_DECLARE_METATYPE(mupl::Action)
Q_DECLARE_METATYPE(mupl::config)
Q_DECLARE_METATYPE(std::shared_ptr<mupl::uploadrequest>)
