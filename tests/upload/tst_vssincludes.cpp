/*
 * Feeds extension lists to the client's reader and checks which extensions count as included
 * afterwards, then asks the error handler which failed uploads it claims. Reading a list replaces
 * one set that belongs to the whole process, and both isIncluded and the handler depend on it. The
 * default list is therefore read in again before each test and each data row; without that a row
 * would start from the set the row before left behind.
 */
#include "app/vsserrorhandler.h"
#include "foundation/constants.h"
#include "vssfixture.h"

#include <sys/stat.h>

// The extension list "vss_includes" and which failed uploads the
// shadow-copy handler claims by it.
class TestVssIncludes : public QObject
{
    Q_OBJECT

    PermissionBitsApply bitsApply;
    QTemporaryDir dir;

    // Replaces what the file held before. The file is closed when the function returns, so the
    // content is on disk before the caller reads it.
    QString write(const QString &name, const QByteArray &content)
    {
        const QString path = dir.filePath(name);
        QFile out(path);
        if (out.open(QIODevice::WriteOnly))
            out.write(content);
        return path;
    }

    // Goes through the same reader as the tests, with each extension followed by a comma, in the
    // form "pst,db,".
    void restoreDefaults()
    {
        QByteArray text;
        for (const QString &extension : shadow_copy_extensions())
            text += extension.toUtf8() + ',';
        MVss::Client::readIncludes(write(QStringLiteral("defaults"), text));
    }

private slots:
    void initTestCase()
    {
        VssTest::shortPeriods();
        QVERIFY(dir.isValid());
    }
    void init() { restoreDefaults(); }

    // Only the folder is made, not the file, so the reader has to create the list itself.
    void absentIsWrittenWithTheDefaults()
    {
        const QString path = dir.filePath(QStringLiteral("log/vss_includes"));
        QDir().mkpath(QFileInfo(path).path());
        MVss::Client::readIncludes(path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.endsWith(','));
        QVERIFY(!text.contains('\n'));
        // The text ends with a comma, so the split yields one empty entry at the end; it is taken
        // off before the others are counted.
        QList<QByteArray> entries = text.split(',');
        QCOMPARE(entries.takeLast(), QByteArray());
        QSet<QString> written;
        for (const QByteArray &entry : entries)
            written.insert(QString::fromUtf8(entry));
        // The count is needed beside the set: an extension written twice would vanish in the set
        // but make ten entries here.
        QCOMPARE(entries.size(), 9);
        QCOMPARE(written, shadow_copy_extensions());
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
    }

    void read_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("in");
        QTest::addColumn<QStringList>("out");
        // Empty entries are dropped: the double comma and the one at the end must not make the
        // empty extension count as included.
        QTest::newRow("two with empty entries")
            << QByteArray("pst,,db,") << QStringList{"pst", "db"}
            << QStringList{"log", "mdf", "ldf", ""};
        // Only commas separate. " pst" and "db\n" are entries of their own, and plain "pst" and
        // "db" are out although the defaults hold them: the list replaces the set and does not add
        // to it.
        QTest::newRow("taken as they are, blanks and line ends too")
            << QByteArray(" pst,db\n") << QStringList{" pst", "db\n"} << QStringList{"pst", "db"};
        QTest::newRow("duplicates once")
            << QByteArray("pst,pst") << QStringList{"pst"} << QStringList{"db"};
        // A file that exists but is empty clears the set; the defaults are written only when there
        // is no file.
        QTest::newRow("empty file: none")
            << QByteArray() << QStringList{} << QStringList{"pst", "db", ""};
    }
    void read()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, in);
        QFETCH(QStringList, out);
        MVss::Client::readIncludes(write(QStringLiteral("vss_includes"), content));
        for (const QString &extension : in)
            QVERIFY2(MVss::isIncluded(extension), qPrintable(extension));
        for (const QString &extension : out)
            QVERIFY2(!MVss::isIncluded(extension), qPrintable(extension));
    }

    void unreadableLeavesTheSet()
    {
        // Root, for one, can read a file whatever its mode says.
        if (!bitsApply.applies())
            QSKIP("the test cannot make a file unreadable");
        // The list names only pst, so db still being included below proves that it was not read.
        const QString path = write(QStringLiteral("locked_includes"), "pst,");
        QFile::setPermissions(path, QFile::Permissions());
        // Also an expectation: the test fails if this warning does not come.
        QTest::ignoreMessage(QtWarningMsg, "Unable to read vss_includes file");
        MVss::Client::readIncludes(path);
        QVERIFY(MVss::isIncluded(QStringLiteral("db")));
        QVERIFY(MVss::isIncluded(QStringLiteral("pst")));
    }

    // A claim needs both error 29 and an extension in the set, compared with its case: "pst"
    // matches, "PST" does not. Without a dot the whole path stands as the extension, so
    // "/data/pst" matches nothing, and a ".pst" in a folder's name does not help the file inside
    // it.
    void claims_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("claimed");
        QTest::newRow("29 on .pst") << "/data/m.pst" << 29 << true;
        QTest::newRow("29 on .PST") << "/data/X.PST" << 29 << false;
        QTest::newRow("29 on .docx") << "/data/x.docx" << 29 << false;
        QTest::newRow("16 on .pst") << "/data/m.pst" << 16 << false;
        QTest::newRow("31 on .pst") << "/data/m.pst" << 31 << false;
        QTest::newRow("29 without a dot: the whole path") << "/data/pst" << 29 << false;
        QTest::newRow("29 on a dot-folder file") << "/data/a.pst/m" << 29 << false;
    }
    void claims()
    {
        QFETCH(QString, path);
        QFETCH(int, error);
        QFETCH(bool, claimed);
        vss_error_handler handler(dir.filePath(QStringLiteral("copies")));
        auto data = std::make_shared<mupl::uploaddata>();
        // No file is made for these paths; the claim rests on the path text and the error.
        data->local = path;
        auto request = std::make_shared<mupl::uploadrequest>(data);
        const auto outcome = handler.handle(request, Error(Error::ErrorType(error), QString()));
        QCOMPARE(outcome.claimed, claimed);
        // The action has a meaning to check only for a claimed upload, which is put to Waiting.
        if (claimed)
            QCOMPARE(int(outcome.action), int(mupl::Waiting));
        QCOMPARE(handler.name(), QStringLiteral("vss_error_handler"));
    }
};

QTEST_GUILESS_MAIN(TestVssIncludes)
#include "tst_vssincludes.moc"
