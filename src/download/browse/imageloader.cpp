/*
 * Turns each ask for a picture into one queued or later signal, with ImageCache as the store and
 * one GetTask per download. loadImage() answers at once from the cache or launches a request and
 * records it in m_pending under its number; the task's finished signal brings that number back to
 * finished(), which removes the record, checks the result, stores the body and only then emits. A
 * number must therefore stay unique while its request runs. The remaining methods read or change
 * the cache without touching the running requests.
 */
#include "download/browse/imageloader.h"

#include "foundation/log/logger.h"
#include "mftp/request/gettask.h"
#include "mftp/request/launch.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QSet>

#include <limits>

namespace {

const Log::LoggerRef imageLoaderLog("IMAGELOADER");

// The file kinds the service makes thumbnails of, by lower-case extension.
const QSet<QString> thumbnailExtensions = {
    QStringLiteral("pdf"),  QStringLiteral("m2ts"), QStringLiteral("mts"),  QStringLiteral("vob"),
    QStringLiteral("asf"),  QStringLiteral("flv"),  QStringLiteral("webm"), QStringLiteral("mov"),
    QStringLiteral("qt"),   QStringLiteral("m4v"),  QStringLiteral("mp4"),  QStringLiteral("mpeg"),
    QStringLiteral("mpg"),  QStringLiteral("mkv"),  QStringLiteral("3gp"),  QStringLiteral("avi"),
    QStringLiteral("wmv"),  QStringLiteral("psd"),  QStringLiteral("kdc"),  QStringLiteral("mos"),
    QStringLiteral("rw2"),  QStringLiteral("mef"),  QStringLiteral("srw"),  QStringLiteral("3fr"),
    QStringLiteral("erf"),  QStringLiteral("nrw"),  QStringLiteral("sr2"),  QStringLiteral("raw"),
    QStringLiteral("dng"),  QStringLiteral("cr2"),  QStringLiteral("x3f"),  QStringLiteral("raf"),
    QStringLiteral("pef"),  QStringLiteral("orf"),  QStringLiteral("mrw"),  QStringLiteral("crw"),
    QStringLiteral("arw"),  QStringLiteral("png"),  QStringLiteral("gif"),  QStringLiteral("bmp"),
    QStringLiteral("tiff"), QStringLiteral("jpeg"), QStringLiteral("jpg"),
};

Mftp::QStringHash queryFor(ImageSize size)
{
    // An OR ask sends mode=bin alone; a WL ask sends mode=thumb with ts=WL, and whatever else is
    // asked for falls to ts=WS.
    if (size == OR)
        return {{QStringLiteral("mode"), QStringLiteral("bin")}};
    return {{QStringLiteral("mode"), QStringLiteral("thumb")},
            {QStringLiteral("ts"), size == WL ? QStringLiteral("WL") : QStringLiteral("WS")}};
}

} // namespace

ImageLoader::ImageLoader(const QString &cacheDirectory,
                         MNetworkAccessManager *manager,
                         QObject *parent)
    : QObject(parent)
    , m_cache(new ImageCache(cacheDirectory, this))
    , m_manager(manager)
{}

ImageLoader::~ImageLoader()
{
    // finished() takes a record out before it releases the task, so only tasks still running are
    // left here and none is deleted twice. Their asks get no signal.
    for (const PendingImage &pending : qAsConst(m_pending))
        delete pending.task;
}

int ImageLoader::nextRequestNumber()
{
    int number = 0;
    // Numbers start at 0 and wrap to 0 after 2147483647, because stepping past the largest int is
    // undefined. After a wrap an old request may still hold a number: with 0 and 1 pending, the
    // loop passes over both and returns 2.
    do {
        number = m_requestCounter;
        m_requestCounter =
            m_requestCounter == std::numeric_limits<int>::max() ? 0 : m_requestCounter + 1;
    } while (m_pending.contains(number));
    return number;
}

void ImageLoader::loadImage(const QString &uri, const QString &md5, ImageSize size)
{
    if (ImageCache::key(md5).isEmpty()) {
        // Not the service's MD5: it would name no file of the cache. The
        // file keeps its type icon.
        MLOG_ERROR(imageLoaderLog,
                   QStringLiteral("Not asking for an image of a bad md5 %1").arg(md5));
        // Queued, so that the caller gets control back before the signal comes. The lambda holds
        // copies of the texts, and with the loader as context it is dropped if the loader goes
        // first.
        QMetaObject::invokeMethod(
            this,
            [this, uri, md5] { emit errorLoadingImage(uri, md5, QStringLiteral("Invalid md5")); },
            Qt::QueuedConnection);
        return;
    }
    if (m_cache->isCached(md5, size)) {
        // A cached original is answered here too, with gotImage; originalLoaded follows a fetch
        // only.
        QMetaObject::invokeMethod(
            this,
            [this, uri, md5] { emit gotImage(uri, md5); },
            Qt::QueuedConnection);
        return;
    }
    const int number = nextRequestNumber();
    auto *task = Mftp::launchWithId<Mftp::GetTask>(number, uri, m_manager, queryFor(size));
    connect(task, &Mftp::GetTask::finished, this, &ImageLoader::finished);
    // finished() finds the request by this entry; an answer arriving before the insert would be
    // ignored as unknown.
    m_pending.insert(number, PendingImage{task, md5, uri, size});
}

void ImageLoader::finished(int id)
{
    const auto found = m_pending.constFind(id);
    // The slot is public and takes any number, so one without a record ends here, before the
    // iterator is read.
    if (found == m_pending.constEnd()) {
        qDebug() << "NOPE" << id << m_pending.size();
        return;
    }
    // A copy, since erasing the entry destroys the one in the hash. Error and body are copied out
    // as well, so nothing below needs the task.
    const PendingImage pending = found.value();
    m_pending.erase(found);
    const Error error = pending.task->requestError();
    const QByteArray body = pending.task->body();
    // Released first: a receiver of the signals below may end the loader.
    pending.task->deleteLater();
    // Nothing is stored on a failure, so the next ask for this image goes to the network again.
    if (error.type() != Error::NoError) {
        emit errorLoadingImage(pending.uri, pending.md5, error.toString());
        return;
    }
    // An original is the file itself: bytes that are not what the service
    // listed (a body cut short, another revision) are never kept as it.
    if (pending.size == OR) {
        // toHex() writes lower-case digits, so the comparison holds only against a key in that
        // same form.
        const QString received =
            QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex());
        if (received != ImageCache::key(pending.md5)) {
            const QString text = QStringLiteral("The original's MD5 %1 differs from the listed %2")
                                     .arg(received, pending.md5);
            MLOG_ERROR(imageLoaderLog, text);
            emit errorLoadingImage(pending.uri, pending.md5, text);
            return;
        }
    }
    // Stored before the signal, so that a receiver can ask for the icon or pixmap straight away.
    // No member is used after the emit, as the loader may be gone by then.
    m_cache->store(pending.md5, pending.size, body);
    if (pending.size == OR)
        emit originalLoaded(pending.uri);
    else
        emit gotImage(pending.uri, pending.md5);
}

bool ImageLoader::isCached(const QString &md5, ImageSize size) const
{
    return m_cache->isCached(md5, size);
}

QIcon ImageLoader::icon(const QString &md5, ImageSize size) const
{
    return m_cache->icon(md5, size);
}

QPixmap ImageLoader::pixmap(const QString &md5, ImageSize size, const QSize &boundingSize) const
{
    return m_cache->pixmap(md5, size, boundingSize);
}

bool ImageLoader::removeFromCache(const QString &md5, ImageSize size)
{
    // A request already running for this image is not stopped; when it succeeds, finished() stores
    // the image again.
    m_cache->remove(md5, size);
    return true;
}

bool ImageLoader::isImageFile(const QString &fileName)
{
    // "photo.JPG" has its last dot at 5, so mid(6) gives "jpg". Without a dot lastIndexOf() is -1
    // and mid(0) keeps the whole name; "photo." leaves an empty text and is refused.
    const QString extension = fileName.mid(fileName.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    return !extension.isEmpty() && thumbnailExtensions.contains(extension);
}
