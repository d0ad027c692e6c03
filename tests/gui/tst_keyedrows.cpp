// The flat models find their rows through an index by key: the index must
// follow rows that move up when one before them goes, rows replaced and
// whole lists; the error model's counts follow its rows.
#include "gui/models/keyedrows.h"
#include "gui/models/uploaddata.h"
#include "gui/models/uploaderrormodel.h"
#include "support/modeltester.h"

#include <QSignalSpy>
#include <QTest>

class TestKeyedRows : public QObject
{
    Q_OBJECT

private slots:
    void rowsFoundAfterChanges();
    void errorCountsFollowRows();
};

namespace {

// Rows by upload id: a report on a shown id replaces its row.
class UploadRows : public KeyedRows<UploadData, int>
{
public:
    UploadRows()
        : KeyedRows([](const UploadData &row) { return row.uploadId; })
    {}

    QVariant data(const QModelIndex &index, int role) const override
    {
        const UploadData *row = rowAt(index);
        return row && role == Qt::DisplayRole ? QVariant(row->filename) : QVariant();
    }
    void add(const UploadData &data)
    {
        const int row = rowOfKey(data.uploadId);
        if (row >= 0)
            replaceRow(row, data);
        else
            appendRow(data);
    }
    void rem(int id)
    {
        const int row = rowOfKey(id);
        if (row >= 0)
            dropRow(row);
    }
};

UploadData upload(int id, const QString &name)
{
    UploadData data;
    data.uploadId = id;
    data.filename = name;
    return data;
}

QStringList names(const QAbstractItemModel &model)
{
    QStringList shown;
    for (int row = 0; row < model.rowCount(); ++row)
        shown << model.data(model.index(row, 0)).toString();
    return shown;
}

UploadErrorManager::UploadError failure(int id, Error::ErrorType type)
{
    UploadErrorManager::UploadError error;
    error.id = id;
    error.error = Error(type, QStringLiteral("failed"));
    return error;
}

} // namespace

void TestKeyedRows::rowsFoundAfterChanges()
{
    UploadRows model;
    TestSupport::attachModelTester(&model);
    for (int id = 1; id <= 5; ++id)
        model.add(upload(id, QStringLiteral("f%1").arg(id)));
    model.rem(2);
    QCOMPARE(names(model), QStringList({"f1", "f3", "f4", "f5"}));
    // Rows after the dropped one are found where they are now.
    model.add(upload(4, QStringLiteral("four")));
    model.rem(5);
    model.add(upload(3, QStringLiteral("three")));
    QCOMPARE(names(model), QStringList({"f1", "three", "four"}));
    model.rem(1);
    model.rem(1);
    model.add(upload(4, QStringLiteral("4")));
    model.add(upload(6, QStringLiteral("f6")));
    QCOMPARE(names(model), QStringList({"three", "4", "f6"}));
    model.rem(3);
    model.rem(4);
    model.rem(6);
    QCOMPARE(model.rowCount(), 0);
}

void TestKeyedRows::errorCountsFollowRows()
{
    UploadErrorModel model;
    TestSupport::attachModelTester(&model);
    QSignalSpy total(&model, &UploadErrorModel::errors_updated);
    model.addErrorUpload(failure(1, Error::ConnectionError));
    model.addErrorUpload(failure(2, Error::CapacityError));
    model.addErrorUpload(failure(3, Error::ConnectionError));
    QCOMPARE(model.errorCount(Error::ConnectionError), 2);
    QCOMPARE(model.errorCount(Error::CapacityError), 1);
    // A new failure of a listed upload moves it to its new type.
    model.updateErrorUpload(failure(1, Error::CapacityError));
    QCOMPARE(model.errorCount(Error::ConnectionError), 1);
    QCOMPARE(model.errorCount(Error::CapacityError), 2);
    model.removeErrorUpload(2);
    model.removeErrorUpload(2);
    model.removeErrorUpload(3);
    QCOMPARE(model.errorCount(Error::ConnectionError), 0);
    QCOMPARE(model.errorCount(Error::CapacityError), 1);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(total.last().at(0).toInt(), 1);
}

QTEST_MAIN(TestKeyedRows)
#include "tst_keyedrows.moc"
