// The desktop opener: what the desktop could not open is named to the user,
// with the folder or address to open by hand; what it opened says nothing.
// A web page handed on through the tray's short-lived local page is named as
// a page, by its address without the login token, and its local page goes.
#include "gui/desktopopener.h"
#include "gui/tray/redirectpage.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

QList<QMessageBox *> boxes()
{
    QList<QMessageBox *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget))
            found << box;
    }
    return found;
}

} // namespace

class DesktopOpenerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void opening_data();
    void opening();
    void signInPageNotOpened();

private:
    // A stand-in for xdg-open: it records its argument, says `said` and
    // ends with `status`.
    QString opener(const QString &name, int status, const QString &said);

    QTemporaryDir m_dir;
};

void DesktopOpenerTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

QString DesktopOpenerTest::opener(const QString &name, int status, const QString &said)
{
    const QString path = m_dir.filePath(name);
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return QString();
    script.write(
        QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" > \"%1.arg\"\necho \"%2\"\nexit %3\n")
            .arg(path, said)
            .arg(status)
            .toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

void DesktopOpenerTest::opening_data()
{
    QTest::addColumn<QString>("program"); // "-": one that does not exist
    QTest::addColumn<int>("status");
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("shown"); // empty: opened, nothing said

    const QUrl folder = QUrl::fromLocalFile(QStringLiteral("/home/anna/Mivra Sync"));
    const QUrl page(QStringLiteral("https://example.com/share/a%20b"));
    QTest::newRow("folder opened") << "opens" << 0 << folder << "";
    QTest::newRow("folder not opened") << "fails" << 3 << folder << "/home/anna/Mivra Sync";
    QTest::newRow("page not opened") << "fails" << 4 << page << "https://example.com/share/a b";
    QTest::newRow("no opener") << "-" << 0 << page << "https://example.com/share/a b";
}

void DesktopOpenerTest::opening()
{
    QFETCH(QString, program);
    QFETCH(int, status);
    QFETCH(QUrl, url);
    QFETCH(QString, shown);

    const QString path =
        program == QLatin1String("-")
            ? m_dir.filePath(QStringLiteral("missing"))
            : opener(program, status, QStringLiteral("xdg-open: no method available"));
    QVERIFY(!path.isEmpty());
    DesktopOpener desktop;
    desktop.setProgram(path);
    desktop.install();
    QSignalSpy failed(&desktop, &DesktopOpener::failed);
    QVERIFY(QDesktopServices::openUrl(url));
    QTRY_VERIFY_WITH_TIMEOUT(desktop.findChildren<QProcess *>().isEmpty(), 20000);
    if (program != QLatin1String("-")) {
        // The opener had the address as given, a local path as a path.
        QFile arg(path + QStringLiteral(".arg"));
        QVERIFY(arg.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(arg.readAll()).trimmed(),
                 url.isLocalFile() ? url.toLocalFile() : QString::fromLatin1(url.toEncoded()));
    }
    const QList<QMessageBox *> shownBoxes = boxes();
    if (shown.isEmpty()) {
        QCOMPARE(failed.count(), 0);
        QVERIFY(shownBoxes.isEmpty());
        return;
    }
    QCOMPARE(failed.count(), 1);
    QCOMPARE(shownBoxes.size(), 1);
    QVERIFY(shownBoxes.first()->isVisible());
    QCOMPARE(shownBoxes.first()->informativeText(), QStringLiteral("Open it by hand:\n") + shown);
    shownBoxes.first()->close();
    QTRY_VERIFY(boxes().isEmpty());
}

void DesktopOpenerTest::signInPageNotOpened()
{
    const QString path = opener(QStringLiteral("nobrowser"), 3, QStringLiteral("no browser"));
    QVERIFY(!path.isEmpty());
    DesktopOpener desktop;
    desktop.setProgram(path);
    desktop.install();
    QSignalSpy failed(&desktop, &DesktopOpener::failed);
    const QUrl bare(QStringLiteral("https://app.mivra.test/web/openRemote/anna/Sync/Trip"));
    QUrl signedIn = bare;
    signedIn.setQuery(QStringLiteral("username=anna&token=secret-token"));
    openWithRedirectPage(signedIn, QStringLiteral("Mivra"), bare);
    QVERIFY(failed.wait(20000));
    const QString page = failed.first().first().toUrl().toLocalFile();
    QVERIFY2(page.endsWith(QLatin1String(".html")), qPrintable(page));

    const QList<QMessageBox *> shown = boxes();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first()->text(), QStringLiteral("The desktop could not open this page."));
    QCOMPARE(shown.first()->informativeText(),
             QStringLiteral("Open it by hand:\n") + bare.toDisplayString());
    QVERIFY(!shown.first()->informativeText().contains(QStringLiteral("secret-token")));
    QVERIFY(!shown.first()->informativeText().contains(page));
    // No browser will read it: the page with the token is gone at once.
    QVERIFY(!QFile::exists(page));
    shown.first()->close();
    QTRY_VERIFY(boxes().isEmpty());
}

QTEST_MAIN(DesktopOpenerTest)
#include "tst_desktopopener.moc"
