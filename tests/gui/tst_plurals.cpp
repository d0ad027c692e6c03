// The English catalogue's plural forms: a text with a count reads "1 file"
// and "2 files", never "1 files"; and every text the sources mark as counted
// has a singular of its own in the catalogue.
#include "support/testpaths.h"

#include <QFile>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

// Loads one translation catalogue and asks it directly for texts with a count, without installing
// it in the application. A table pairs a context, source text and count with the wording expected
// once %n is filled in. A second check walks the XML catalogue collected from the sources and
// looks up its counted messages with 1 and 2. Both rely on the translator that initTestCase()
// loads, which Qt Test runs before the other slots.
class PluralsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void counted_data();
    void counted();
    void everyCountedTextHasASingular();

private:
    QTranslator m_english;
};

void PluralsTest::initTestCase()
{
    // A failed load here makes Qt Test skip the remaining test functions, so they don't run
    // against an empty translator.
    QVERIFY(m_english.load(qEnvironmentVariable("MIVRA_EN_CATALOGUE")));
}

void PluralsTest::counted_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("shown"); // with %1, %2 left as they are

    // The source text is the lookup key and must match the catalogue's exactly, while shown is the
    // English wording, which may differ from it.
    const auto row = [](const char *name,
                        const char *context,
                        const char *source,
                        int count,
                        const char *shown) {
        QTest::newRow(name) << QString::fromLatin1(context) << QString::fromLatin1(source) << count
                            << QString::fromLatin1(shown);
    };
    row("download count, one", "BackupManager", "%n files %1", 1, "1 file %1");
    row("download count, many", "BackupManager", "%n files %1", 67, "67 files %1");
    // The key itself reads as a singular here, so the plural in the next row can come only from
    // the catalogue.
    row("downloaded, one", "BackupManager", "%1 was downloaded", 1, "%1 was downloaded");
    row("downloaded, many", "BackupManager", "%1 was downloaded", 67, "%1 were downloaded");
    row("downloaded with errors, many",
        "BackupManager",
        "%1 was downloaded, but there were errors. %2 errors",
        2,
        "%1 were downloaded, but there were %2 errors");
    row("restore job, one", "mwDownloadWizardContinue", "%n files - %1", 1, "1 file - %1");
    // English has a singular for 1 alone: 0 takes the plural form and reads "0 files - %1".
    row("restore job, none", "mwDownloadWizardContinue", "%n files - %1", 0, "0 files - %1");
    row("restore job read, one",
        "mwDownloadWizardContinue",
        "Processing... %n files %1 sofar",
        1,
        "1 file - %1");
    // Without a %n the count appears nowhere in the text; it only picks the form, "file" for 1,
    // and the numbered places stay for the caller to fill.
    row("upload footer, one",
        "mwGui",
        "Uploaded :: %1/%2 files %3/%4",
        1,
        "Uploaded  ::  %1/%2 file %3/%4");
    row("download footer, many",
        "mwGui",
        "Downloaded :: %1/%2 files %3/%4",
        3,
        "Downloaded  ::  %1/%2 files | %3/%4");
    row("account full, one",
        "mwGui",
        "%n files could not be uploaded.\n\nUpgrade your account to complete backup.",
        1,
        "1 file could not be uploaded.\n\nUpgrade your account to complete backup.");
    row("browse selection, one",
        "mwGui",
        "Download the %n files and/or folders you have selected",
        1,
        "Download the 1 file or folder you have selected");
    row("folder row, one",
        "mwFolderDelegate",
        "Uploaded %1 / %2 files",
        1,
        "Uploaded %1 / %2 file");
    row("folder errors, one", "mwFolderDelegate", "%n errors", 1, "1 error");
    row("folder errors, many", "mwFolderDelegate", "%n errors", 3, "3 errors");
}

void PluralsTest::counted()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(int, count);
    QFETCH(QString, shown);
    // A translator asked directly returns an empty text for a message it lacks, where tr() would
    // fall back on the source, so a missing entry can't pass as a translation.
    QString text = m_english.translate(qPrintable(context), qPrintable(source), nullptr, count);
    QVERIFY2(!text.isEmpty(), "not in the catalogue as a counted text");
    // What tr() does with the form the catalogue chose.
    text.replace(QLatin1String("%n"), QString::number(count));
    QCOMPARE(text, shown);
}

// The catalogue lupdate collected from the sources: each counted text (a
// tr() with a count) resolves to a singular that differs from its plural.
void PluralsTest::everyCountedTextHasASingular()
{
    QFile collected(TestPaths::fromEnvironment("COLLECTED_CATALOGUE"));
    QVERIFY2(collected.open(QIODevice::ReadOnly), qPrintable(collected.fileName()));
    QXmlStreamReader reader(&collected);
    QString context;
    // Belongs to the message being read: the start of each message sets it anew, so a plain
    // message after a counted one is skipped.
    bool counted = false;
    int seen = 0;
    QStringList missing;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        if (reader.name() == QLatin1String("name")) {
            // In this format a context's name comes before its messages, so the text read here
            // holds for the sources that follow until the next name.
            context = reader.readElementText();
        } else if (reader.name() == QLatin1String("message")) {
            counted = reader.attributes().value(QLatin1String("numerus")) == QLatin1String("yes");
        } else if (reader.name() == QLatin1String("source") && counted) {
            const QString source = reader.readElementText();
            ++seen;
            const QByteArray c = context.toUtf8();
            const QByteArray s = source.toUtf8();
            // English has two forms, so 1 and 2 reach both of them.
            const QString one = m_english.translate(c.constData(), s.constData(), nullptr, 1);
            const QString many = m_english.translate(c.constData(), s.constData(), nullptr, 2);
            // An empty text means there is no entry; equal texts mean that the singular merely
            // repeats the plural.
            if (one.isEmpty() || one == many)
                missing << context + QStringLiteral(": ") + source;
        }
    }
    // The loop also ends on malformed XML, since atEnd() is true after an error; without this
    // check a cut file would count as fully read.
    QVERIFY(!reader.hasError());
    // A catalogue without counted messages would otherwise pass with nothing compared.
    QVERIFY(seen > 0);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(PluralsTest)
#include "tst_plurals.moc"
