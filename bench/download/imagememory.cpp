// The program behind bench/image_memory.sh:
//   download_image_memory craft <folder>   writes the pictures measured
//   download_image_memory decode <file>    stores the file in a fresh image
//       cache as an original and as a small thumbnail, then asks for it as
//       the full-screen viewer does (a pixmap of 1920x1080) and as the
//       tree's icon does; prints "peak=<bytes> pixmap=<w>x<h> icon=<w>x<h>"
//       (icon=none when refused or unreadable), the peak being the highest
//       resident memory while it decodes above that before.
#include "download/browse/imagecache.h"
#include "support/craftedpictures.h"
#include "support/procstatus.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(bytes) == bytes.size();
}

int craft(const QString &folder)
{
    using namespace TestSupport;
    const QList<QPair<QString, QByteArray>> pictures = {
        {QStringLiteral("tiff-16x16-in-one-tile-16384x16384.tif"), tiledTiff(16, 16, 16384, 16384)},
        {QStringLiteral("tiff-4096x3072-in-tiles-512x512.tif"), tiledTiff(4096, 3072, 512, 512)},
        {QStringLiteral("jpeg-progressive-8192x8192-444.jpg"),
         progressiveJpeg(8192, 8192, {0x11, 0x11, 0x11})},
        {QStringLiteral("jpeg-progressive-8192x8192-420.jpg"),
         progressiveJpeg(8192, 8192, {0x22, 0x11, 0x11})},
        {QStringLiteral("png-16bit-rgba-5792x5792.png"), blankPng(5792, 5792, false, 16, 6)},
        {QStringLiteral("png-8bit-grey-1x1.png"), blankPng(1, 1, false, 8, 0)},
    };
    for (const auto &picture : pictures) {
        if (!writeFile(folder + QLatin1Char('/') + picture.first, picture.second)) {
            fprintf(stderr, "cannot write %s\n", qPrintable(picture.first));
            return 1;
        }
    }
    return 0;
}

int decode(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 1;
    }
    const QByteArray bytes = file.readAll();
    const QString md5 =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    QTemporaryDir base;
    ImageCache cache(base.path());
    cache.store(md5, OR, bytes);
    cache.store(md5, WS, bytes);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return 1;
    clear.close();
    const qint64 before = MivraBench::statusBytes("VmRSS");
    const QPixmap pixmap = cache.pixmap(md5, OR, QSize(1920, 1080));
    const QIcon icon = cache.icon(md5, WS);
    const qint64 peak = MivraBench::statusBytes("VmHWM") - before;
    const QSize iconSize = icon.isNull() ? QSize() : icon.availableSizes().value(0);
    printf("peak=%lld pixmap=%dx%d icon=%s\n",
           peak,
           pixmap.width(),
           pixmap.height(),
           iconSize.isValid()
               ? qPrintable(QStringLiteral("%1x%2").arg(iconSize.width()).arg(iconSize.height()))
               : "none");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("craft"))
        return craft(arguments.at(2));
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("decode"))
        return decode(arguments.at(2));
    fprintf(stderr, "usage: download_image_memory craft <folder> | decode <file>\n");
    return 2;
}
