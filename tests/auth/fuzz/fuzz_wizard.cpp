// Fuzz target of the set-up wizard's link: the frame reader and the JSON
// payloads the login reads from the frames. The frames never depend on how
// the bytes were split into chunks, a refused stream stays refused, and every
// set-up step answers exactly once.
#include "auth/openid.h"
#include "auth/wizard/loginipc.h"
#include "auth/wizard/setupsteps.h"
#include "fuzz/fuzzinput.h"
#include "fuzz/qtjsonleak.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace {

struct Frames
{
    QStringList frames;
    QList<QByteArray> payloads;
    bool refused = false;
};

// The frames of the stream handed over in chunks of `chunkSize` bytes
// (0: all at once).
Frames readFrames(const QByteArray &stream, int chunkSize)
{
    Frames result;
    login_ipc::reader reader;
    const auto handler = [&result](login_ipc::message_type type, const QByteArray &payload) {
        result.frames << QString::number(type) + QLatin1Char(':') + QString::number(payload.size());
        result.payloads << payload;
    };
    const int step = chunkSize > 0 ? chunkSize : std::max(1, int(stream.size()));
    for (int at = 0; at < stream.size() && !result.refused; at += step)
        result.refused = !reader.read(stream.mid(at, step), handler);
    // Once refused, a reader takes nothing more.
    if (result.refused && reader.read(QByteArray(16, '\0'), handler))
        abort();
    return result;
}

void install_hooks()
{
    SetupHooks hooks;
    hooks.backupSetup = [](const QString &,
                           const QString &,
                           const QList<DefaultFolder> &folders,
                           const QMultiHash<int, DefaultExclude> &,
                           std::function<void(Error)> done) {
        // Paths reach the backup set-up with "/" separators only.
        for (const DefaultFolder &folder : folders) {
            if (folder.path.contains(QLatin1Char('\\')))
                abort();
        }
        done(Error());
    };
    // Refused, so that no setting is written.
    hooks.syncSetup = [](const SyncRequest &) {
        SyncOutcome outcome;
        outcome.error = Error(Error::InvalidState, QStringLiteral("fuzzing"));
        return outcome;
    };
    set_setup_hooks(hooks);
}

void readPayload(const QByteArray &payload)
{
    if (hasDuplicateJsonKeys(payload))
        return; // Qt's own leak
    const QJsonObject object = QJsonDocument::fromJson(payload).object();
    const mauth::openidcconfig config(object.value(QStringLiteral("cfg")).toObject());
    config.to_json_text();
    int answers = 0;
    setupsteps::backupFolders(object, [&answers](Error) { ++answers; });
    if (answers != 1)
        abort();
    if (setupsteps::syncFolder(object).type() == Error::NoError)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool installed = [] {
        install_hooks();
        return true;
    }();
    Q_UNUSED(installed);
    const QByteArray input = fuzzInput(data, size);
    const int chunkSize = size > 0 ? 1 + data[size - 1] % 23 : 1;

    const Frames whole = readFrames(input, 0);
    const Frames split = readFrames(input, chunkSize);
    if (whole.frames != split.frames || whole.refused != split.refused) {
        fprintf(stderr,
                "chunks of %d differ:\n%s\n%s\n",
                chunkSize,
                qPrintable(whole.frames.join(QLatin1Char(' '))),
                qPrintable(split.frames.join(QLatin1Char(' '))));
        abort();
    }
    for (const QByteArray &payload : whole.payloads)
        readPayload(payload);
    // The input as one payload, too: the frames of short inputs are few.
    readPayload(input);
    return 0;
}
