// Fuzz target of which update-channel entries the update worker accepts: the
// channel read from any bytes, each of its two entries put to the refusal
// rule, and where an accepted one would be written. An accepted entry has a
// size, an MD5 and an address on the update host over https, and its file
// lies directly in the update folder under its own plain name.
#include "app/updateworker.h"
#include "foundation/whitelabel.h"
#include "fuzz/fuzzinput.h"
#include "mftp/xml/channel.h"

#include <QDir>
#include <QUrl>
#include <QXmlStreamReader>

#include <cstdio>
#include <cstdlib>

namespace {

void check(bool held, const char *what, const Mftp::Channel::Entry &entry)
{
    if (held)
        return;
    fprintf(stderr,
            "accepted entry breaks the rule (%s): name '%s' url '%s'\n",
            what,
            qPrintable(entry.name),
            qPrintable(entry.url));
    abort();
}

void checkEntry(const Mftp::Channel::Entry &entry)
{
    if (!UpdateWorker::refusal(entry).isEmpty())
        return;
    const QString folder = QStringLiteral("/tmp/mivra-update");
    const QString target = UpdateWorker::targetPath(folder, entry);
    check(QDir::cleanPath(target) == target, "path is not clean", entry);
    check(target.section(QLatin1Char('/'), 0, -2) == folder, "not directly in the folder", entry);
    check(target.section(QLatin1Char('/'), -1) == entry.name, "not under its own name", entry);
    check(!entry.name.contains(QChar(0)), "a NUL in the name", entry);
    check(entry.size > 0 && entry.md5.size() == 32, "no size or MD5", entry);
    const QUrl url(entry.url, QUrl::StrictMode);
    const QUrl host(QStringLiteral("https://") + WhiteLabel::instance()->updateHost());
    check(url.scheme() == QLatin1String("https") && url.host() == host.host()
              && url.userInfo().isEmpty(),
          "not the update host over https",
          entry);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzInput(data, size);
    QXmlStreamReader reader(input);
    const Mftp::Channel channel(reader);
    checkEntry(channel.windowsInstaller);
    checkEntry(channel.windowsScript);
    return 0;
}
