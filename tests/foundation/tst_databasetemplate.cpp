/*
 * Drives the open and close cycle of a database object and the schema helpers against real SQLite
 * files in a temporary folder. open() runs the schema step in initialize() inside a transaction
 * and commits it; the sample class can make that step fail or end the transaction early. Results
 * are checked through the returned Error, through Qt's list of connections and, for what reached
 * the disk, through a second connection. Queries have to be gone before close(), since it normally
 * removes the connection they use.
 */
#include "foundation/dao/databasetemplate.h"
#include "foundation/dao/schema.h"

#include <QDir>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A database whose schema step creates one table and then answers with the
// Error it was given, so a failing step leaves something to roll back.
class SampleDatabase : public MDao::DatabaseTemplate
{
public:
    using MDao::DatabaseTemplate::DatabaseTemplate;

    // Returned by initialize() after its SQL has succeeded. The default value lets open() succeed.
    Error schemaResult;
    bool commitInsideStep = false;
    // Shows whether open() got as far as the schema step, and how often.
    int initializeCalls = 0;

protected:
    Error initialize() override
    {
        ++initializeCalls;
        QSqlQuery query(database());
        // initialize() runs again when an existing file is opened, so the table is created just
        // when absent; IF NOT EXISTS does the same for the index.
        if (!MDao::table_exists(QStringLiteral("items"), database())
            && !query.exec(
                QStringLiteral("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)")))
            return Error(Error::DatabaseError, query.lastError().text());
        if (!query.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS items_name ON items (name)")))
            return Error(Error::DatabaseError, query.lastError().text());
        // Ends the transaction that open() began, so that its own commit has nothing left to act
        // on.
        if (commitInsideStep)
            database().commit();
        return schemaResult;
    }
};

// The table names in the file, read through a connection of the test's own.
QStringList tablesIn(const QString &path)
{
    // The inner block destroys the connection object and the query before removeDatabase() is
    // called; Qt warns about a connection still in use otherwise. If the file cannot be opened,
    // the list is empty.
    QStringList tables;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
        db.setDatabaseName(path);
        if (db.open()) {
            // Indexes have another type and are left out. The id column does not use
            // AUTOINCREMENT, so SQLite adds no table of its own, and items is the one name
            // expected.
            QSqlQuery query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"),
                            db);
            while (query.next())
                tables << query.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
    return tables;
}

int columnCount(const QSqlDatabase &db, const QString &table, const QString &column)
{
    QSqlQuery query(db);
    int count = 0;
    if (query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
        while (query.next())
            count += query.value(QStringLiteral("name")).toString() == column ? 1 : 0;
    }
    return count;
}

} // namespace

class TestDatabaseTemplate : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void emptyPathTouchesNothing();
    void opensInMissingFolder();
    void secondOpenIsRefused();
    void failingSchemaRollsBack();
    void failedCommitIsAnError();
    void closeKeepsOrRemovesConnection();
    void addColumnIfMissing();
    void columnNamesCountLetterCase();
    void schemaQueriesOnClosedDatabase();
    void indexExists();
    void queryToString();

private:
    QString path(const QString &relative) const
    {
        return m_dir.path() + QLatin1Char('/') + relative;
    }

    // Shared by the tests, which keep apart by using file and connection names of their own. The
    // folder is deleted with the object.
    QTemporaryDir m_dir;
};

// QtTest calls init() before each test function, so a missing temporary folder stops a test before
// it touches a path.
void TestDatabaseTemplate::init()
{
    QVERIFY(m_dir.isValid());
}

void TestDatabaseTemplate::emptyPathTouchesNothing()
{
    // SQLite creates files on opening, so the folder listing before and after shows that the
    // refused call left none behind.
    const QStringList before = QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    SampleDatabase db(QStringLiteral("empty"), QString());
    const Error result = db.open();
    QCOMPARE(result.type(), int(Error::InvalidState));
    QCOMPARE(result.message(), QStringLiteral("Cannot create database from null"));
    QVERIFY(!db.isOpen());
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("empty")));
    QCOMPARE(db.initializeCalls, 0);
    QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

void TestDatabaseTemplate::opensInMissingFolder()
{
    // None of the folders a, b and c exists yet; open() has to create them, since SQLite creates
    // just the file.
    const QString file = path(QStringLiteral("a/b/c/test.db"));
    SampleDatabase db(QStringLiteral("missing"), file);
    const Error result = db.open();
    QCOMPARE(result.type(), int(Error::NoError));
    QVERIFY(db.isOpen());
    QVERIFY(QFile::exists(file));
    QVERIFY(MDao::table_exists(QStringLiteral("items"), db.database()));
    db.close();
    QVERIFY(!db.isOpen());
    // A plain close removes the connection by name, so database() then gives an invalid object,
    // not a closed one.
    QVERIFY(!db.database().isValid());
    QCOMPARE(tablesIn(file), QStringList{QStringLiteral("items")});
}

void TestDatabaseTemplate::secondOpenIsRefused()
{
    SampleDatabase db(QStringLiteral("twice"), path(QStringLiteral("twice.db")));
    QCOMPARE(db.open().type(), int(Error::NoError));
    const Error second = db.open();
    QCOMPARE(second.type(), int(Error::AlreadyStarted));
    QVERIFY(second.message().isEmpty());
    // The refused call must return before the schema step and leave the first connection working,
    // which the insert and select below confirm.
    QCOMPARE(db.initializeCalls, 1);
    QVERIFY(db.isOpen());

    QSqlQuery query(db.database());
    QVERIFY(query.exec(QStringLiteral("INSERT INTO items (name) VALUES ('kept')")));
    QVERIFY(query.exec(QStringLiteral("SELECT name FROM items")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), QStringLiteral("kept"));
    query.finish();
    // Assigning an empty query releases the hold on the connection, which close() is about to
    // remove.
    query = QSqlQuery();
    db.close();
}

void TestDatabaseTemplate::failingSchemaRollsBack()
{
    const QString file = path(QStringLiteral("rollback.db"));
    const Error failure(Error::DatabaseError, QStringLiteral("schema step failed"));
    {
        SampleDatabase db(QStringLiteral("rollback"), file);
        db.schemaResult = failure;
        const Error result = db.open();
        // The Error from the schema step comes back as it is, with both its type and its message.
        QCOMPARE(result, failure);
        QVERIFY(!db.isOpen());
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("rollback")));
    }
    // SQLite can roll back CREATE TABLE. The step had created items before it failed, and the file
    // must not contain it.
    QVERIFY(tablesIn(file).isEmpty());

    // The same connection name opens again once the step succeeds.
    SampleDatabase db(QStringLiteral("rollback"), file);
    QCOMPARE(db.open().type(), int(Error::NoError));
    db.close();
    QCOMPARE(tablesIn(file), QStringList{QStringLiteral("items")});
}

// A schema step that ends the transaction itself leaves nothing for open()
// to commit: that is reported, not taken for success.
void TestDatabaseTemplate::failedCommitIsAnError()
{
    SampleDatabase db(QStringLiteral("commit"), path(QStringLiteral("commit.db")));
    db.commitInsideStep = true;
    const Error result = db.open();
    QCOMPARE(result.type(), int(Error::DatabaseError));
    // What follows the prefix is the driver's own text, so the start of the message is all that is
    // compared.
    QVERIFY2(result.message().startsWith(QStringLiteral("Unable to commit database schema: ")),
             qPrintable(result.message()));
    QVERIFY(!db.isOpen());
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("commit")));
}

void TestDatabaseTemplate::closeKeepsOrRemovesConnection()
{
    SampleDatabase db;
    // An object made without names gets them here, before open().
    db.setNames(QStringLiteral("keep"), path(QStringLiteral("keep.db")));
    QCOMPARE(db.connectionName(), QStringLiteral("keep"));
    QCOMPARE(db.open().type(), int(Error::NoError));
    // With true the connection is closed but stays registered under its name.
    db.close(true);
    QVERIFY(!db.isOpen());
    QVERIFY(QSqlDatabase::contains(QStringLiteral("keep")));
    // The second argument, false, stops the lookup from opening the connection; with the default,
    // true, the check would undo the state it is testing.
    QVERIFY(!QSqlDatabase::database(QStringLiteral("keep"), false).isOpen());

    // Reopening reuses the name; a plain close removes it.
    QCOMPARE(db.open().type(), int(Error::NoError));
    // The schema step runs at each successful open, so it has to cope with tables that already
    // exist.
    QCOMPARE(db.initializeCalls, 2);
    db.close();
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("keep")));
    db.close(); // closing a closed object does nothing
}

void TestDatabaseTemplate::addColumnIfMissing()
{
    SampleDatabase db(QStringLiteral("columns"), path(QStringLiteral("columns.db")));
    QCOMPARE(db.open().type(), int(Error::NoError));
    QSqlQuery query(db.database());
    // A row has to exist before the column is added, so that its value in the new column can be
    // read below.
    QVERIFY(query.exec(QStringLiteral("INSERT INTO items (name) VALUES ('old row')")));

    // Starts as true to prove that a successful call resets it.
    bool failed = true;
    QVERIFY(!MDao::table_has_column(QStringLiteral("items"),
                                    QStringLiteral("suspended"),
                                    db.database(),
                                    &failed));
    QVERIFY(!failed);
    // The first round adds the column. The second finds it and must report no error, and the count
    // of 1 below shows that nothing was added twice.
    for (int round = 0; round < 2; ++round) {
        const QSqlError error = MDao::add_column_if_missing(QStringLiteral("items"),
                                                            QStringLiteral("suspended"),
                                                            db.database());
        QVERIFY2(!error.isValid(), qPrintable(error.text()));
    }
    QCOMPARE(columnCount(db.database(), QStringLiteral("items"), QStringLiteral("suspended")), 1);
    QVERIFY(MDao::table_has_column(QStringLiteral("items"),
                                   QStringLiteral("suspended"),
                                   db.database()));

    // The new column has no declared type and holds NULL in existing rows.
    QVERIFY(query.exec(QStringLiteral("SELECT suspended FROM items")));
    QVERIFY(query.next());
    QVERIFY(query.value(0).isNull());
    query = QSqlQuery();
    db.close();
}

void TestDatabaseTemplate::columnNamesCountLetterCase()
{
    SampleDatabase db(QStringLiteral("case"), path(QStringLiteral("case.db")));
    QCOMPARE(db.open().type(), int(Error::NoError));
    // The helper compares names with letter case, SQLite without. NAME is therefore reported
    // missing, and adding it fails as a duplicate of name. Callers must spell a column as the
    // table does.
    QVERIFY(
        !MDao::table_has_column(QStringLiteral("items"), QStringLiteral("NAME"), db.database()));
    const QSqlError error =
        MDao::add_column_if_missing(QStringLiteral("items"), QStringLiteral("NAME"), db.database());
    QVERIFY(error.isValid());
    QVERIFY2(error.text().contains(QStringLiteral("duplicate column")), qPrintable(error.text()));
    db.close();
}

void TestDatabaseTemplate::schemaQueriesOnClosedDatabase()
{
    SampleDatabase db(QStringLiteral("closed"), path(QStringLiteral("closed.db")));
    QVERIFY(!db.database().isValid());

    // A false result can mean either "not there" or "could not ask"; the flag tells the two apart.
    // It is reset before each call, so that a value left by the one before cannot pass for a new
    // one.
    bool failed = false;
    QVERIFY(!MDao::table_exists(QStringLiteral("items"), db.database(), &failed));
    QVERIFY(failed);
    failed = false;
    QVERIFY(!MDao::table_has_column(QStringLiteral("items"),
                                    QStringLiteral("id"),
                                    db.database(),
                                    &failed));
    QVERIFY(failed);
    const QSqlError error =
        MDao::add_column_if_missing(QStringLiteral("items"), QStringLiteral("id"), db.database());
    // The failure of the lookup is passed on as a connection error, and no attempt to add the
    // column is reported.
    QCOMPARE(error.driverText(), QStringLiteral("Failed to call table_has_column"));
    QCOMPARE(error.type(), QSqlError::ConnectionError);

    // Has to be set before the call. The test fails if the debug message does not arrive.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^table_has_index ERROR")));
    failed = false;
    QVERIFY(!MDao::index_exists(QStringLiteral("items"),
                                QStringLiteral("items_name"),
                                db.database(),
                                &failed));
    QVERIFY(failed);

    // A success clears the flag again.
    QCOMPARE(db.open().type(), int(Error::NoError));
    QVERIFY(MDao::table_exists(QStringLiteral("items"), db.database(), &failed));
    QVERIFY(!failed);
    db.close();
}

void TestDatabaseTemplate::indexExists()
{
    SampleDatabase db(QStringLiteral("index"), path(QStringLiteral("index.db")));
    QCOMPARE(db.open().type(), int(Error::NoError));
    bool failed = true;
    QVERIFY(MDao::index_exists(QStringLiteral("items"),
                               QStringLiteral("items_name"),
                               db.database(),
                               &failed));
    QVERIFY(!failed);
    QVERIFY(!MDao::index_exists(QStringLiteral("items"), QStringLiteral("other"), db.database()));
    // The index exists, but on items. Table and index name must both fit, so asking for it on
    // another table gives false.
    QVERIFY(
        !MDao::index_exists(QStringLiteral("other"), QStringLiteral("items_name"), db.database()));
    db.close();
}

void TestDatabaseTemplate::queryToString()
{
    SampleDatabase db(QStringLiteral("text"), path(QStringLiteral("text.db")));
    QCOMPARE(db.open().type(), int(Error::NoError));
    {
        QSqlQuery query(db.database());
        // :name stands in the statement twice but is bound once, so the text must show its value
        // in both places.
        QVERIFY(query.prepare(QStringLiteral(
            "SELECT id FROM items WHERE name = :name OR name = :other OR id = :name")));
        query.bindValue(QStringLiteral(":name"), QStringLiteral("a"));
        query.bindValue(QStringLiteral(":other"), 7);
        QVERIFY(query.exec());
        // Values are put in without quotes, a and not 'a', so the result is text to read and not a
        // statement to run again.
        QCOMPARE(MDao::query_to_string(query),
                 QStringLiteral("SELECT id FROM items WHERE name = a OR name = 7 OR id = a"));
    }
    // The block above has ended, so the query is destroyed before the connection is removed.
    db.close();
}

QTEST_GUILESS_MAIN(TestDatabaseTemplate)
#include "tst_databasetemplate.moc"
