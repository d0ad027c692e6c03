// The bandwidth entry of the settings page, typed into as a person would:
// what each typed text signals and shows in both unit systems, focus loss,
// a unit switch while typing, the completer and the validator's patterns;
// screenshots of the entry showing and editing. Qt's model tester watches
// the completer's models.
#include "foundation/settings/mwsettings.h"
#include "gui/mainwindow/bandwidthlineedit.h"
#include "gui/mainwindow/bwcompletermodel.h"
#include "support/connectwarnings.h"
#include "support/modeltester.h"
#include "windowtesting.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QPushButton>
#include <QRegExpValidator>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

class TestBandwidthEntry : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void typed_data();
    void typed();
    void refusedBySeparator_data();
    void refusedBySeparator();
    void focusLost();
    void unitSwitchWhileTyping();
    void completerRows();
    void completerFollowsTheText();
    void patterns();
    void styleSheetsRead();
    void screenshots();

private:
    void setBits(bool bits);
    QPushButton *face() const
    {
        return m_entry->findChild<QPushButton *>(QStringLiteral("pushButton"));
    }
    QLineEdit *field() const
    {
        return m_entry->findChild<QLineEdit *>(QStringLiteral("inputNewRateLineEdit"));
    }
    // Clicks the text face and types text.
    void edit(const QString &text);
    // Closes the completer and moves the focus to another field of the window.
    void leaveField();

    QWidget m_window;
    QLineEdit *m_other = nullptr; // another field of the window
    BandwidthLineEdit *m_entry = nullptr;
};

void TestBandwidthEntry::setBits(bool bits)
{
    // As the settings page stores it; the signal as MWSettings sends it.
    MWSettings *settings = MWSettings::instance();
    QSettings store(settings->storeFileName(), QSettings::NativeFormat);
    store.setValue(QStringLiteral("useBytes"), bits);
    store.sync();
    QCOMPARE(settings->useBytes(), bits);
    emit settings->settingsChanged(settings);
}

void TestBandwidthEntry::init()
{
    setBits(false);
    if (!m_other) {
        m_other = new QLineEdit(&m_window);
        m_other->move(0, 65);
    }
    m_entry = new BandwidthLineEdit(&m_window);
    m_entry->show();
    m_window.resize(320, 100);
    m_window.show();
    m_window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&m_window));
    m_entry->setRate(0);
    QVERIFY(face() && field());
    TestSupport::attachModelTester(m_entry->completer()->completionModel());
}

void TestBandwidthEntry::cleanup()
{
    delete m_entry;
    m_entry = nullptr;
}

void TestBandwidthEntry::leaveField()
{
    m_entry->completer()->popup()->hide();
    m_window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&m_window));
    m_other->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(face()->isVisible());
}

void TestBandwidthEntry::edit(const QString &text)
{
    QTest::mouseClick(face(), Qt::LeftButton);
    QVERIFY(field()->isVisible());
    QVERIFY(!face()->isVisible());
    QCOMPARE(field()->text(), QString());
    QTRY_VERIFY(field()->hasFocus());
    QTest::keyClicks(field(), text);
}

void TestBandwidthEntry::typed_data()
{
    QTest::addColumn<bool>("bits");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("shown");

    QTest::newRow("1.5 MB/s") << false << "1.5 MB/s" << qint64(1572864) << "1.50 MB/s";
    QTest::newRow("1,5 MB/s") << false << "1,5 MB/s" << qint64(1572864) << "1.50 MB/s";
    QTest::newRow("8 KB/s") << false << "8 KB/s" << qint64(8192) << "8 KB/s";
    QTest::newRow("3 KB/s, raised to the least") << false << "3 KB/s" << qint64(8192) << "8 KB/s";
    QTest::newRow("100 KB/s") << false << "100 KB/s" << qint64(102400) << "100 KB/s";
    QTest::newRow("10 Kbit/s, raised to the least")
        << true << "10 Kbit/s" << qint64(8192) << "64 Kbit/s";
    QTest::newRow("2 Mbit/s") << true << "2 Mbit/s" << qint64(262144) << "2.00 Mbit/s";
    QTest::newRow("500 without a unit") << false << "500" << qint64(0) << "Unlimited";
}

void TestBandwidthEntry::typed()
{
    QFETCH(bool, bits);
    QFETCH(QString, text);
    QFETCH(qint64, bytes);
    QFETCH(QString, shown);

    setBits(bits);
    m_entry->setRate(4096);
    QSignalSpy signalled(m_entry, &BandwidthLineEdit::setBytes);
    edit(text);
    QCOMPARE(field()->text(), text);
    QTest::keyClick(field(), Qt::Key_Return);
    QCOMPARE(signalled.count(), 1);
    QCOMPARE(signalled.at(0).at(0).toLongLong(), bytes);
    QCOMPARE(m_entry->rate(), bytes);
    QVERIFY(face()->isVisible());
    QVERIFY(!field()->isVisible());
    QCOMPARE(face()->text(), shown);
}

void TestBandwidthEntry::refusedBySeparator_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("state");

    QTest::newRow("1|5 MB/s") << "1|5 MB/s" << int(QValidator::Invalid);
    QTest::newRow("1.5 MB/s") << "1.5 MB/s" << int(QValidator::Acceptable);
    QTest::newRow("1,5 MB/s") << "1,5 MB/s" << int(QValidator::Acceptable);
    QTest::newRow("1.,5 MB/s") << "1.,5 MB/s" << int(QValidator::Invalid);
    QTest::newRow("1.5 MB/") << "1.5 MB/" << int(QValidator::Acceptable);
}

// A "|" once slipped through the validator and parsed as 0: a typo took the
// limit away. Typed, the "|" does not get in, and the rate stays.
void TestBandwidthEntry::refusedBySeparator()
{
    QFETCH(QString, text);
    QFETCH(int, state);

    QString input = text;
    int position = 0;
    QCOMPARE(int(m_entry->validator()->validate(input, position)), state);
    if (state != QValidator::Invalid)
        return;
    m_entry->setRate(4096);
    edit(text);
    QVERIFY(!field()->text().contains(QLatin1Char('|')));
}

void TestBandwidthEntry::focusLost()
{
    m_entry->setRate(2 * 1024 * 1024);
    QCOMPARE(face()->text(), QStringLiteral("2.00 MB/s"));
    QSignalSpy signalled(m_entry, &BandwidthLineEdit::setBytes);
    edit(QStringLiteral("5 MB/s"));
    leaveField();
    QCOMPARE(signalled.count(), 0);
    QCOMPARE(m_entry->rate(), 2 * 1024 * 1024);
    QCOMPARE(face()->text(), QStringLiteral("2.00 MB/s"));

    // Numbers that do not convert signal nothing either and keep the rate.
    for (const char *text : {". MB/s", "1.5.5 MB/s"}) {
        field()->setText(QLatin1String(text));
        QMetaObject::invokeMethod(m_entry, "on_inputNewRateLineEdit_returnPressed");
        QCOMPARE(signalled.count(), 0);
        QCOMPARE(m_entry->rate(), 2 * 1024 * 1024);
        QCOMPARE(face()->text(), QStringLiteral("2.00 MB/s"));
    }
}

void TestBandwidthEntry::unitSwitchWhileTyping()
{
    QSignalSpy signalled(m_entry, &BandwidthLineEdit::setBytes);
    edit(QStringLiteral("2 MB/s"));
    QTest::keyClick(field(), Qt::Key_Return);
    QCOMPARE(signalled.last().at(0).toLongLong(), 2 * 1024 * 1024);
    edit(QStringLiteral("7"));
    // The model's last rate, shown again in bit units.
    setBits(true);
    QCOMPARE(field()->text(), QStringLiteral("16 Mbit/s"));
    QCOMPARE(m_entry->completerModel()->units(),
             QStringList({QStringLiteral("Mbit/s"), QStringLiteral("Kbit/s")}));
    QTest::keyClick(field(), Qt::Key_Return);
    QCOMPARE(signalled.last().at(0).toLongLong(), 2 * 1024 * 1024);
    QCOMPARE(face()->text(), QStringLiteral("16.00 Mbit/s"));
    // The face shows the new units from its next showing on.
    setBits(false);
    QCOMPARE(face()->text(), QStringLiteral("16.00 Mbit/s"));
    m_entry->setRate(m_entry->rate());
    QCOMPARE(face()->text(), QStringLiteral("2.00 MB/s"));
}

void TestBandwidthEntry::completerRows()
{
    for (const bool bits : {false, true}) {
        setBits(bits);
        edit(QStringLiteral("12"));
        const bwcompletermodel *model = m_entry->completerModel();
        QCOMPARE(model->rowCount(), 2);
        const QStringList expected =
            bits ? QStringList{QStringLiteral("12 Mbit/s"), QStringLiteral("12 Kbit/s")}
                 : QStringList{QStringLiteral("12 MB/s"), QStringLiteral("12 KB/s")};
        QCOMPARE(model->index(0).data().toString(), expected.at(0));
        QCOMPARE(model->index(1).data().toString(), expected.at(1));
        QVERIFY(!model->index(2).data().isValid());
        QVERIFY(!model->index(0).data(Qt::EditRole).isValid());
        QTRY_VERIFY(m_entry->completer()->popup()->isVisible());
        QCOMPARE(m_entry->completer()->completionCount(), 2);
        // The popup does not end the editing.
        QVERIFY(field()->isVisible());
        QVERIFY(!face()->isVisible());
        leaveField();
    }
}

// The completer's rows are the field's number in each unit, so they change
// whenever its text or the units do, typed or not. A completer that was not
// told kept its matches for the old texts and offered rows that do not
// begin with what the field holds.
void TestBandwidthEntry::completerFollowsTheText()
{
    edit(QStringLiteral("2 MB/s"));
    QTest::keyClick(field(), Qt::Key_Return);
    QSignalSpy changed(m_entry->completerModel(), &QAbstractItemModel::dataChanged);
    edit(QStringLiteral("7"));
    QTRY_VERIFY(m_entry->completer()->popup()->isVisible());
    QCOMPARE(m_entry->completer()->completionCount(), 2);
    QVERIFY(changed.count() > 0);

    const auto offered = [this] {
        QStringList texts;
        const QAbstractItemModel *rows = m_entry->completer()->completionModel();
        for (int row = 0; row < rows->rowCount(); ++row)
            texts << rows->index(row, 0).data().toString();
        return texts;
    };
    // The switch writes the last rate in the new units: "16 Mbit/s".
    changed.clear();
    setBits(true);
    QCOMPARE(field()->text(), QStringLiteral("16 Mbit/s"));
    QVERIFY(changed.count() > 0);
    const QString prefix = m_entry->completer()->completionPrefix();
    for (const QString &text : offered())
        QVERIFY2(text.startsWith(prefix), qPrintable(text + QStringLiteral(" for ") + prefix));

    // Typed again, the rows offer the new text in the new units.
    field()->clear();
    QTest::keyClicks(field(), QStringLiteral("12"));
    QCOMPARE(offered(), QStringList({QStringLiteral("12 Mbit/s"), QStringLiteral("12 Kbit/s")}));
    leaveField();
}

void TestBandwidthEntry::patterns()
{
    // The patterns with one decimal separator, "." or ",".
    const QString number = QStringLiteral("[0-9]{1,3}[.,]?([0-9]{0,2})?");
    setBits(true);
    QCOMPARE(m_entry->completerModel()->regexp(),
             number + QStringLiteral("(\\s((M(b(i(t(/(s)?)?)?)?)?)?|(K(b(i(t(/(s)?)?)?)?)?)?)?)?"));
    QCOMPARE(m_entry->validator()->regExp().pattern(), m_entry->completerModel()->regexp());
    setBits(false);
    QCOMPARE(m_entry->completerModel()->regexp(),
             number + QStringLiteral("(\\s((M(B(/(s)?)?)?)?|(K(B(/(s)?)?)?)?)?)?"));
    QCOMPARE(m_entry->validator()->regExp().pattern(), m_entry->completerModel()->regexp());

    QCOMPARE(bwcompletermodel::prefixPattern(QStringLiteral("KB/s")),
             QStringLiteral("(K(B(/(s)?)?)?)?"));
    QCOMPARE(bwcompletermodel::prefixPattern(QString()), QString());
    QCOMPARE(bwcompletermodel::unitAlternation(QStringLiteral("MB/s"), QStringLiteral("KB")),
             QStringLiteral("ERROR"));
    QCOMPARE(bwcompletermodel::unitAlternation(QStringLiteral("ab"), QStringLiteral("ab")),
             QStringLiteral("(a(b)?)?"));
    QCOMPARE(bwcompletermodel::unitAlternation(QStringLiteral("xab"), QStringLiteral("xcd")),
             QStringLiteral("(x((a(b)?)?|(c(d)?)?)?)?"));
}

// Every colour of the entry's style sheets reads: Qt warns of one it cannot
// parse (and draws its default) when the entry is shown, showing and editing.
void TestBandwidthEntry::styleSheetsRead()
{
    TestSupport::QtWarnings styleWarnings({QStringLiteral("QCssParser")});
    auto *entry = new BandwidthLineEdit(&m_window);
    entry->move(0, 30);
    entry->show();
    entry->setRate(2048);
    entry->grab();
    QTest::mouseClick(entry->findChild<QPushButton *>(QStringLiteral("pushButton")), Qt::LeftButton);
    QLineEdit *editing = entry->findChild<QLineEdit *>(QStringLiteral("inputNewRateLineEdit"));
    QVERIFY(editing && editing->isVisible());
    entry->grab();
    delete entry;
    const QStringList warnings = styleWarnings.take();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

void TestBandwidthEntry::screenshots()
{
    m_entry->setRate(1536 * 1024);
    QVERIFY(WindowTesting::saveScreenshot(&m_window, QStringLiteral("bandwidth-showing")));
    m_entry->setRate(0);
    QVERIFY(WindowTesting::saveScreenshot(&m_window, QStringLiteral("bandwidth-unlimited")));
    edit(QStringLiteral("12"));
    QVERIFY(WindowTesting::saveScreenshot(&m_window, QStringLiteral("bandwidth-editing")));
}

QTEST_MAIN(TestBandwidthEntry)
#include "tst_bandwidthentry.moc"
