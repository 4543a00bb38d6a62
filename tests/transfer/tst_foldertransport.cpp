// The folder transport on real files: what a listing holds, when a file is
// taken, which file a delete removes, whole outgoing files; and the job over
// folders end to end.

#include "transfer_fixture.h"

#include "ZoneScope.h"
#include "transfer/FolderTransport.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Registers TDeleteOutcome with Qt's meta-type system, so it can be a QTest data column and be
// read back with QFETCH in deleteRemovesOnlyTheFileRead.
Q_DECLARE_METATYPE(TDeleteOutcome)

using namespace transfertest;

namespace {
// Writes through the raw open/write calls, so the path's bytes reach the file system unchanged,
// including names such as "\xff\xfe-latin.hl7" that are not valid UTF-8. A failed QVERIFY or
// QCOMPARE here returns from this helper only; the test function goes on, but the failure is
// recorded.
void writeFile(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(fd);
}

// Sets the file's change time msAgo milliseconds before now (negative: ahead).
void age(const QByteArray &path, qint64 msAgo)
{
    // The time is set in whole milliseconds, plus 123456 ns, so it is never a whole second or
    // millisecond. For example, with ms % 1000 = 250, tv_nsec becomes 250123456. Both entries are
    // written: times[0] is the access time and times[1] the modification time.
    const qint64 ms = QDateTime::currentMSecsSinceEpoch() - msAgo;
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ms / 1000;
    times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1000000 + 123456;
    QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
}

// Cuts the nanoseconds down to milliseconds, so 250123456 ns counts as 250 ms; this is the unit in
// which the listing's Instant is compared.
qint64 mtimeMs(const QByteArray &path)
{
    struct stat st;
    ::stat(path.constData(), &st);
    return qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Returns a pointer into list, so it is valid only while list lives. It returns nullptr when no
// entry has the name, and the callers dereference it without a check.
const TTransferEntry *byName(const QVector<TTransferEntry> &list, const QString &name)
{
    for (const TTransferEntry &e : list)
        if (e.Name == name)
            return &e;
    return nullptr;
}
} // namespace

// init gives every test function, and every data row, a fresh pair of in/out folders in a new
// temporary directory.
class TestFolderTransport : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_in, m_out;
    // A transport with no line sink, shared by the tests that call List, Get, Delete and Put
    // directly.
    TFolderTransport m_t;

    // Builds a byte path rather than a QString, so file names holding bytes that are not UTF-8
    // stay exact.
    QByteArray in(const QByteArray &name) const { return QFile::encodeName(m_in) + '/' + name; }

private slots:
    void init()
    {
        // Replacing the unique_ptr deletes the previous test's temporary directory, and everything
        // in it, first.
        m_tmp = std::make_unique<QTemporaryDir>();
        m_in = m_tmp->path() + QStringLiteral("/in");
        m_out = m_tmp->path() + QStringLiteral("/out");
        QVERIFY(QDir().mkpath(m_in));
        QVERIFY(QDir().mkpath(m_out));
        // A settle of 0 lets a file just written be taken without waiting;
        // writerPausingUnderTheSettle raises it for itself.
        SetTransferSettleMs(0);
    }
    // Resets the stat filter and the settle-wait hook, which are set globally, so one test's fakes
    // do not reach the next.
    void cleanup()
    {
        SetFolderFileInfoFilter({});
        SetTransferSettleWait({});
    }

    void listingHoldsRegularFilesOnly()
    {
        writeFile(in("plain.hl7"), "abc");
        writeFile(in(".hidden"), "h");
        writeFile(in("\xff\xfe-latin.hl7"), "n");
        writeFile(in("back`quote.hl7"), "q");
        QVERIFY(QDir(m_in).mkdir(QStringLiteral("sub")));
        // A symbolic link to a regular file is still left out, as the expected line below shows.
        QCOMPARE(::symlink("plain.hl7", in("link.hl7").constData()), 0);
        QCOMPARE(::mkfifo(in("fifo").constData(), 0644), 0);
        // Gives plain.hl7 a known past time with a sub-millisecond part, so Instant can be checked
        // against stat.
        age(in("plain.hl7"), 5000);

        QStringList lines;
        TFolderTransport t([&](const QString &line) { lines << line; });
        // With false, the listing holds the three plain files and reports nothing to the line
        // sink; only the call with true writes the "Not collected" line.
        QVERIFY(t.List(m_in, false).size() == 3 && lines.isEmpty());
        const QVector<TTransferEntry> list = t.List(m_in, true);
        // What was left, and why, in one line; a subfolder is no file to name.
        QCOMPARE(lines, QStringList{QStringLiteral("Not collected from %1 (no plain message files): .hidden (hidden), "
                                                   "fifo (named pipe), link.hl7 (symbolic link).")
                                        .arg(m_in)});
        QStringList names;
        for (const TTransferEntry &e : list)
            names << e.Name;
        // Sorted because the test does not rely on the order of the listing.
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("back`quote.hl7"), QStringLiteral("plain.hl7"),
                                     QString::fromLatin1("\xff\xfe-latin.hl7")}));
        const TTransferEntry *plain = byName(list, QStringLiteral("plain.hl7"));
        // "abc" is 3 bytes.
        QCOMPARE(plain->Size, 3);
        QCOMPARE(plain->Instant, mtimeMs(in("plain.hl7")));
        // Time is the same instant as Instant, in local time.
        QCOMPARE(plain->Time, DateTimeFromQDateTime(QDateTime::fromMSecsSinceEpoch(plain->Instant, Qt::LocalTime)));
        // Name holds the Latin-1 reading of the bytes, while RawName keeps the bytes as they are
        // on disk, so the file can still be opened and deleted.
        QCOMPARE(byName(list, QString::fromLatin1("\xff\xfe-latin.hl7"))->RawName, QByteArray("\xff\xfe-latin.hl7"));
    }

    // One file under two names in the inbound folder is stored once: a
    // second hard link is the same file, and both names go; a symbolic
    // link is no file of its own and stays (to nothing once its target is
    // collected). The next transfer stores nothing again.
    void oneFileUnderTwoNames_data()
    {
        QTest::addColumn<bool>("hardLink");
        QTest::addColumn<QString>("line");
        QTest::newRow("hard link") << true << "m1.hl7 is the same file as a-copy.hl7 (a link or a second name): it is "
                                              "stored once, as a-copy.hl7, and both names are removed.";
        QTest::newRow("symbolic link") << false << "a-copy.hl7 (symbolic link)";
    }
    void oneFileUnderTwoNames()
    {
        QFETCH(bool, hardLink);
        QFETCH(QString, line);
        // A separate database for each data row.
        LinkDb db(QStringLiteral("oneFileUnderTwoNames_%1").arg(hardLink));
        db.AddPartner(QStringLiteral("LAB"), QStringLiteral("Folder"), m_out, m_in);
        // m1.hl7 and m2.hl7, dated minutes ago.
        WriteIncoming(m_in, 2);
        if (hardLink)
            QCOMPARE(::link(in("m1.hl7").constData(), in("a-copy.hl7").constData()), 0);
        else
            QCOMPARE(::symlink("m1.hl7", in("a-copy.hl7").constData()), 0);
        QVERIFY2(PassTransfer(db.dm->tblPartner), qPrintable(db.TransmitLog()));
        QVERIFY2(db.TransmitLog().contains(line), qPrintable(db.TransmitLog()));
        // The second pass must succeed and add no row, which the row count below checks.
        QVERIFY2(PassTransfer(db.dm->tblPartner), qPrintable(db.TransmitLog()));
        const QVector<Row> rows = db.Incoming();
        QCOMPARE(rows.size(), 2);
        // With a hard link, the stored name is a-copy.hl7, as the expected log line says. With a
        // symbolic link, only m1.hl7 is a file, so that name is stored.
        QCOMPARE(rows[0].FileName, hardLink ? QStringLiteral("a-copy.hl7") : QStringLiteral("m1.hl7"));
        QCOMPARE(rows[0].Message, Message(QStringLiteral("1")));
        QCOMPARE(rows[1].FileName, QStringLiteral("m2.hl7"));
        QCOMPARE(QDir(m_in).entryList(QDir::Files), QStringList());
        // The symbolic link stays, dangling once m1.hl7 is gone; a hard-linked name is removed
        // with the file.
        QCOMPARE(QFileInfo(QString::fromLocal8Bit(in("a-copy.hl7"))).isSymLink(), !hardLink);
    }

    void missingFolderFails()
    {
        try {
            m_t.List(m_tmp->path() + QStringLiteral("/nowhere"), false);
            QFAIL("listed a missing folder");
        } catch (const ETransferError &e) {
            // The error's text names the full missing path.
            QCOMPARE(e.message(), QStringLiteral("Directory: %1/nowhere does not exist.").arg(m_tmp->path()));
        }
    }

    // Storage whose file times cannot be held against our clock: whole
    // seconds, or a file server whose clock runs minutes behind ours. A
    // partner that pauses under the settle interval while writing is still
    // seen by the two looks; the file is stored whole, once.
    void writerPausingUnderTheSettle_data()
    {
        QTest::addColumn<QString>("storage");
        QTest::newRow("whole-second times") << QStringLiteral("whole seconds");
        QTest::newRow("a clock minutes behind") << QStringLiteral("behind");
    }
    void writerPausingUnderTheSettle()
    {
        QFETCH(QString, storage);
        // Fakes the stat results the transport sees. "whole seconds" zeroes the nanoseconds of
        // mtime and ctime; "behind" moves both 300 s into the past.
        SetFolderFileInfoFilter([storage](struct stat &st) {
            for (timespec *t : {&st.st_mtim, &st.st_ctim}) {
                if (storage == QLatin1String("whole seconds"))
                    t->tv_nsec = 0;
                else
                    t->tv_sec -= 300;
            }
        });
        // Spaces in the data tag are replaced with underscores for the folder name.
        LinkDb db(QStringLiteral("writerPausingUnderTheSettle_%1").arg(QTest::currentDataTag()).replace(u' ', u'_'));
        db.AddPartner(QStringLiteral("LAB"), QStringLiteral("Folder"), m_out, m_in);
        writeFile(in("a.hl7"), Message(QStringLiteral("A")));
        const QByteArray whole = Message(QStringLiteral("B"));
        // Only the first 20 bytes of b.hl7 exist when the pass starts.
        writeFile(in("b.hl7"), whole.first(20));
        // The partner writes the rest while the pass waits (time passes only there).
        SetTransferSettleMs(2000);
        int waits = 0;
        SetTransferSettleWait([&](qint64) {
            // Only the first wait appends the rest. The second look then sees b.hl7 changed, the
            // file is left, and later waits do nothing.
            if (++waits == 1) {
                const int fd = ::open(in("b.hl7").constData(), O_WRONLY | O_APPEND);
                QCOMPARE(::write(fd, whole.constData() + 20, size_t(whole.size() - 20)), ssize_t(whole.size() - 20));
                ::close(fd);
            }
        });
        // Called directly, without PassTransfer's first look.
        QVERIFY(TransferPartnerMessages(db.dm->tblPartner, nullptr, false));
        const QString log = db.TransmitLog();
        QVERIFY2(log.contains(QStringLiteral("b.hl7 is left for the next transfer: it is still being written.")),
                 qPrintable(log));
        QCOMPARE(db.Incoming().size(), 1);
        QCOMPARE(db.Incoming()[0].Message, Message(QStringLiteral("A")));

        // By now b.hl7 is complete and unchanged, so this pass stores it whole.
        QVERIFY2(TransferPartnerMessages(db.dm->tblPartner, nullptr, false), qPrintable(db.TransmitLog()));
        const QVector<Row> rows = db.Incoming();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].FileName, QStringLiteral("b.hl7"));
        QCOMPARE(rows[1].Message, whole);
        QCOMPARE(QDir(m_in).entryList(QDir::Files), QStringList());
    }

    // The bytes read are those of the version listed, or none.
    void readsOnlyTheVersionListed_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("why");
        QTest::newRow("untouched") << QString() << QString();
        QTest::newRow("grew after the listing") << QStringLiteral("append") << QStringLiteral("it changed after it was listed");
        QTest::newRow("same size, new time") << QStringLiteral("touch") << QStringLiteral("it changed after it was listed");
        QTest::newRow("renamed over") << QStringLiteral("rename") << QStringLiteral("another file took its name");
        QTest::newRow("withdrawn") << QStringLiteral("remove") << NoLongerThere();
    }
    void readsOnlyTheVersionListed()
    {
        QFETCH(QString, change);
        QFETCH(QString, why);
        // Aged 5 s, so "touch" (1 s ago) gives a clearly different time.
        writeFile(in("a.hl7"), "first part");
        age(in("a.hl7"), 5000);
        // The entry records the version of a.hl7 that Get must match.
        const QVector<TTransferEntry> list = m_t.List(m_in, true);
        QCOMPARE(list.size(), 1);
        if (change == QLatin1String("append")) {
            const int fd = ::open(in("a.hl7").constData(), O_WRONLY | O_APPEND);
            QCOMPARE(::write(fd, " and more", 9), ssize_t(9));
            ::close(fd);
        } else if (change == QLatin1String("touch")) {
            age(in("a.hl7"), 1000);
        } else if (change == QLatin1String("rename")) {
            // "other part" has the same 10 bytes of length as "first part", so only the file's
            // identity, not its size, shows the change.
            writeFile(in("b.tmp"), "other part");
            QCOMPARE(::rename(in("b.tmp").constData(), in("a.hl7").constData()), 0);
        } else if (change == QLatin1String("remove")) {
            QCOMPARE(::unlink(in("a.hl7").constData()), 0);
        }
        QString got;
        // Returns nothing and sets got to the reason when the file is no longer the listed
        // version; got stays empty otherwise.
        const std::optional<QByteArray> bytes = m_t.Get(m_in, list[0], got);
        QCOMPARE(bytes.has_value(), why.isEmpty());
        if (bytes)
            QCOMPARE(*bytes, QByteArray("first part"));
        QCOMPARE(got, why);
    }

    void deleteRemovesOnlyTheFileRead_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<TDeleteOutcome>("outcome");
        QTest::addColumn<bool>("fileLeft");
        QTest::newRow("untouched") << "" << TDeleteOutcome::Deleted << false;
        QTest::newRow("removed meanwhile") << "remove" << TDeleteOutcome::Gone << false;
        QTest::newRow("a new file under the name") << "replace" << TDeleteOutcome::Replaced << true;
        QTest::newRow("rewritten in place, same size") << "rewrite" << TDeleteOutcome::Replaced << true;
        QTest::newRow("same bytes, new time") << "touch" << TDeleteOutcome::Replaced << true;
    }
    void deleteRemovesOnlyTheFileRead()
    {
        QFETCH(QString, meanwhile);
        QFETCH(TDeleteOutcome, outcome);
        QFETCH(bool, fileLeft);
        writeFile(in("a\xff.hl7"), "x");
        age(in("a\xff.hl7"), 5000);
        // value(0) gives a default entry if the listing were empty.
        const TTransferEntry e = m_t.List(m_in, true).value(0);
        if (meanwhile == QLatin1String("remove"))
            ::unlink(in("a\xff.hl7").constData());
        // The rename puts a different inode under the listed name.
        if (meanwhile == QLatin1String("replace")) {
            writeFile(in("new"), "y");
            ::rename(in("new").constData(), in("a\xff.hl7").constData());
        }
        if (meanwhile == QLatin1String("rewrite")) {
            // Overwrites the single byte "x" with "z" on the same inode, so the size stays 1 byte
            // while the time moves to now.
            const int fd = ::open(in("a\xff.hl7").constData(), O_WRONLY);
            QCOMPARE(::write(fd, "z", 1), ssize_t(1));
            ::close(fd);
        }
        if (meanwhile == QLatin1String("touch"))
            age(in("a\xff.hl7"), 1000);
        QString why;
        // In every row the outcome is reported through the enum, never through why.
        QCOMPARE(m_t.Delete(m_in, e, why), outcome);
        QCOMPARE(why, QString());
        // The file survives exactly when the outcome is Replaced.
        QCOMPARE(::access(in("a\xff.hl7").constData(), F_OK) == 0, fileLeft);
    }

    void putReplacesWholeFiles()
    {
        m_t.Put(m_out, QStringLiteral("LAB-1"), "old");
        // A second Put to the same name must replace the content, not append to it.
        m_t.Put(m_out, QStringLiteral("LAB-1"), "new bytes");
        QFile f(m_out + QStringLiteral("/LAB-1"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("new bytes"));
        // Hidden entries are listed too, so any leftover hidden temporary file from a Put would
        // fail this check.
        QCOMPARE(QDir(m_out).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("LAB-1")});
        // A Put into a missing folder throws.
        QVERIFY_THROWS_EXCEPTION(ETransferError, m_t.Put(m_tmp->path() + QStringLiteral("/gone"), QStringLiteral("x"), "x"));
    }

    void sameFolder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        // These rows set out what SameLocalFolder must count as one folder, for example "/IN" and
        // "/in".
        QTest::newRow("letter case") << "/IN" << "/in" << true;
        QTest::newRow("trailing slash") << "/in/" << "/in" << true;
        QTest::newRow("dot parts") << "/x/./in" << "/x/y/../in" << true;
        QTest::newRow("symlink") << "link" << "in" << true;
        QTest::newRow("different") << "in" << "out" << false;
    }
    void sameFolder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        // Created again for every row, since init gives a new temporary directory each time.
        QCOMPARE(::symlink(QFile::encodeName(m_in).constData(), QFile::encodeName(m_tmp->path() + "/link").constData()), 0);
        // Relative paths are taken under the temporary directory; absolute ones are used as they
        // stand.
        auto place = [&](const QString &p) { return p.startsWith(u'/') ? p : m_tmp->path() + u'/' + p; };
        QCOMPARE(SameLocalFolder(place(a), place(b)), same);
    }

    // The job over folders, as the polling pass runs it.
    void jobCollectsAndSends()
    {
        // Runs under a zone and a locale that are not the defaults, while the log lines below are
        // still expected exactly as written.
        ZoneScope zone("America/New_York");
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        LinkDb db(QStringLiteral("jobCollectsAndSends"));
        db.AddPartner(QStringLiteral("LAB"), QStringLiteral("Folder"), m_out, m_in);
        // Created at 1, an outgoing message of 3 bytes, "ack", for LAB-1.
        db.AddOutgoing(QStringLiteral("LAB"), QStringLiteral("LAB-1"), "ack", 1);
        writeFile(in("b.hl7"), Message(QStringLiteral("B")));
        writeFile(in("a\xe9.hl7"), Message(QStringLiteral("A")));
        // Times in the past: a 10 s, b 9 s, c 8 s. The rows are expected in that order, though
        // b.hl7 was written first.
        age(in("a\xe9.hl7"), 10000);
        age(in("b.hl7"), 9000);
        writeFile(in("c`d.hl7"), Message(QStringLiteral("C")));
        age(in("c`d.hl7"), 8000);
        // Read after aging, so it is the time the transfer sees.
        const qint64 aTime = mtimeMs(in("a\xe9.hl7"));
        QVERIFY(TransferPartnerMessages(db.dm->tblPartner, nullptr, false));
        // Restored before the checks, so later tests run under the C locale.
        QLocale::setDefault(QLocale::c());

        const QVector<Row> rows = db.Incoming();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].FileName, QString::fromLatin1("a\xe9.hl7"));
        QCOMPARE(rows[2].FileName, QStringLiteral("c`d.hl7"));
        QCOMPARE(rows[0].Message, Message(QStringLiteral("A")));
        // The row's Date Created is the file's modification time, taken in local time.
        QCOMPARE(rows[0].DateCreated,
                 DateTimeFromQDateTime(QDateTime::fromMSecsSinceEpoch(aTime, Qt::LocalTime)));
        QCOMPARE(QDir(m_in).entryList(QDir::Files | QDir::Hidden), QStringList());
        QFile sent(m_out + QStringLiteral("/LAB-1"));
        QVERIFY(sent.open(QIODevice::ReadOnly));
        QCOMPARE(sent.readAll(), QByteArray("ack"));
        QCOMPARE(db.LogEntries(), (QStringList{QStringLiteral("    Messages Exported: 1"),
                                              QStringLiteral("    Messages Imported: 3"),
                                              QStringLiteral("    Transfer Complete.")}));
    }

    void jobFailsOnMissingOrSameFolders_data()
    {
        QTest::addColumn<QString>("outbound");
        QTest::addColumn<QString>("inbound");
        QTest::addColumn<bool>("testMode");
        QTest::addColumn<QString>("line");
        QTest::newRow("missing inbound") << "out" << "nowhere" << false << "Directory: %1/nowhere does not exist.";
        QTest::newRow("test: missing outbound") << "nowhere" << "in" << true << "Directory: %1/nowhere does not exist.";
        // The outbound folder is a symbolic link to the inbound one.
        QTest::newRow("symlink to inbound") << "link" << "in" << false
                                            << "The Export and Import folders cannot be the same folder!";
    }
    void jobFailsOnMissingOrSameFolders()
    {
        QFETCH(QString, outbound);
        QFETCH(QString, inbound);
        QFETCH(bool, testMode);
        QFETCH(QString, line);
        ::symlink(QFile::encodeName(m_in).constData(), QFile::encodeName(m_tmp->path() + "/link").constData());
        LinkDb db(QStringLiteral("jobFailsOnMissingOrSameFolders"));
        const QString base = m_tmp->path() + u'/';
        db.AddPartner(QStringLiteral("LAB"), QStringLiteral("Folder"), base + outbound, base + inbound);
        writeFile(in("a.hl7"), Message(QStringLiteral("A")));
        // testMode is true only in the missing-outbound row.
        QVERIFY(!TransferPartnerMessages(db.dm->tblPartner, nullptr, testMode));
        QString log;
        db.LogEntries(&log);
        // The expected text must end a line of the transfer log, followed by "\r\n".
        QVERIFY2(log.contains(line.arg(m_tmp->path()) + QStringLiteral("\r\n")), qPrintable(log));
        // A failed job must store nothing, though a.hl7 waits in the inbound folder.
        QVERIFY(db.Incoming().isEmpty());
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestFolderTransport)
#include "tst_foldertransport.moc"
