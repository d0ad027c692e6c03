/*
 * Tests the data types an upload is described with, without an engine or a service. make_root()
 * pairs a local folder with a remote one, map() turns a local path into its remote path, and
 * make_uploaddata() uses such a root to fill in the data of one file. The remaining tests cover
 * the ids that requests receive and the two forms of handled_error. One order matters: the id test
 * expects numbering to start at 1, so no earlier test may create a request.
 */
#include "upload/uploaddata.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <set>
#include <thread>
#include <vector>

using namespace mupl;

class TestModel : public QObject
{
    Q_OBJECT

private slots:
    void trailingSlashes_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("wantLocal");
        QTest::addColumn<QString>("wantRemote");
        QTest::newRow("one and two") << "C:/data/"
                                     << "/remote//"
                                     << "C:/data"
                                     << "/remote";
        QTest::newRow("none") << "/home/u"
                              << "/r"
                              << "/home/u"
                              << "/r";
        // A lone slash is stripped like any trailing one, which leaves an empty string for the
        // root of a file system.
        QTest::newRow("lone slash") << "/"
                                    << "/"
                                    << ""
                                    << "";
    }
    void trailingSlashes()
    {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        const auto made = make_root(local, remote);
        QTEST(made->local, "wantLocal");
        QTEST(made->remote, "wantRemote");
    }

    void map_data()
    {
        const QString nfdE = QStringLiteral("e\u0301");
        const QString nfcE = QStringLiteral("\u00e9");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<bool>("inside");
        QTest::newRow("the root") << "/data"
                                  << "/data"
                                  << "/r" << true;
        QTest::newRow("below") << "/data"
                               << "/data/2019/a.jpg"
                               << "/r/2019/a.jpg" << true;
        // A shared prefix is not enough: "/database" starts with "/data", but the match has to end
        // at a path separator.
        QTest::newRow("beside") << "/data"
                                << "/database/x.jpg"
                                << "" << false;
        QTest::newRow("outside") << "/data"
                                 << "/other/x"
                                 << "" << false;
        // Root and path spell the same folder in decomposed and composed form, so a plain string
        // comparison would call the path outside.
        QTest::newRow("NFD root") << "/caf" + nfdE << "/caf" + nfcE + "/x/y.txt"
                                  << "/r/x/y.txt" << true;
        // The remote name comes out composed, however the local path was spelled.
        QTest::newRow("NFD name") << "/data"
                                  << "/data/caf" + nfdE + ".txt"
                                  << "/r/caf" + nfcE + ".txt" << true;
    }
    void map()
    {
        QFETCH(QString, root);
        QFETCH(QString, path);
        // The remote root is given with a trailing slash; if it were kept, the results would read
        // "/r//2019/a.jpg".
        const auto result = make_root(root, QStringLiteral("/r/"))->map(path);
        QTEST(result.first, "remote");
        QTEST(result.second, "inside");
    }

    void uploaddataOfFiles()
    {
        QTemporaryDir dir;
        const QString nfd = dir.path() + QStringLiteral("/caf\u0065\u0301.txt");
        QFile file(nfd);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("12345");
        file.close();
        const auto base = make_root(dir.path(), QStringLiteral("/mfs/dev/b"));

        // Asked by the composed name, the decomposed file on disk is found;
        // the path stays as asked (every read finds the name in its form on
        // disk), read from the root.
        const auto data = make_uploaddata(base, dir.path() + QStringLiteral("/caf\u00e9.txt"));
        QCOMPARE(data->local, dir.path() + QStringLiteral("/caf\u00e9.txt"));
        QCOMPARE(data->root, dir.path());
        QCOMPARE(data->remote, QStringLiteral("/mfs/dev/b/caf\u00e9.txt"));
        QCOMPARE(data->size, 5);
        // The upper bound is the value a missing file gets below, so this shows that a real time
        // was read.
        QVERIFY(data->modified > 0 && data->modified < 4294967295LL);
        QVERIFY(data->created > 0);
        QCOMPARE(data->tag, -3);
        QCOMPARE(data->timeout, 0);
        QVERIFY(data->checksum.isEmpty());
        QVERIFY(data->unchanged());

        const auto missing = make_uploaddata(base, dir.path() + QStringLiteral("/gone"));
        QCOMPARE(missing->size, 0);
        QCOMPARE(missing->modified, 4294967295LL);
        QCOMPARE(missing->created, 4294967295LL);

        // A path outside the root still yields data, marked by its empty remote; the engine ends
        // such an upload with InvalidRequest.
        const auto outside = make_uploaddata(base, QStringLiteral("/etc/hostname"));
        QVERIFY(outside->remote.isEmpty());

        // Both calls change the object and return it, so they can be chained, and everyone holding
        // the pointer sees the new tag and meta.
        const auto chained = data->with_tag(7)->with_meta({{QStringLiteral("id"), 3}});
        QCOMPARE(chained.get(), data.get());
        QCOMPARE(data->tag, 7);
        QCOMPARE(data->meta.value(QStringLiteral("id")).toInt(), 3);
    }

    // Qt Test runs the slots in declaration order, so this must stay ahead of handledError(),
    // which creates requests too. A request made earlier in the process would shift the expected
    // range of 1 to 8000.
    void idsUniqueAcrossThreads()
    {
        constexpr int PerThread = 2000;
        std::vector<std::vector<upload_id_t>> ids(4);
        std::vector<std::thread> threads;
        for (auto &list : ids)
            threads.emplace_back([&list] {
                // The request is a temporary, built just to draw an id. Each thread fills its own
                // list, so the lists need no lock.
                for (int i = 0; i < PerThread; ++i)
                    list.push_back(uploadrequest(std::make_shared<uploaddata>()).id);
            });
        // Joined before the first check, because a failing QVERIFY returns at once and destroying
        // a joinable std::thread ends the process.
        for (auto &thread : threads)
            thread.join();
        std::set<upload_id_t> all;
        for (const auto &list : ids) {
            for (size_t i = 1; i < list.size(); ++i)
                QVERIFY(list[i] > list[i - 1]);
            all.insert(list.begin(), list.end());
        }
        // The set drops duplicates, so 8000 entries mean that all ids differ; with 1 as the
        // smallest and 8000 as the largest there are no gaps either.
        QCOMPARE(int(all.size()), 4 * PerThread);
        QCOMPARE(*all.begin(), 1);
        QCOMPARE(*all.rbegin(), 4 * PerThread);
    }

    void handledError()
    {
        auto request = std::make_shared<uploadrequest>(std::make_shared<uploaddata>());
        // Without an error the entry counts as cured, with error type 0; passing an error makes it
        // a failure.
        const handled_error cured(request);
        QVERIFY(cured.ok);
        QCOMPARE(cured.error.type(), 0);
        const handled_error failed(request, Error(Error::Timeout, QString()));
        QVERIFY(!failed.ok);
        QCOMPARE(failed.error.type(), 31);
    }
};

QTEST_GUILESS_MAIN(TestModel)
#include "tst_model.moc"
