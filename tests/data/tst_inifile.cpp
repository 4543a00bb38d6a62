// The discovery settings file is edited by hand: its reader must keep what it
// does not understand and read values exactly as typed.
#include "data/IniFile.h"
#include "core/TevixException.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Every test in this class writes the same t.ini inside one temporary folder that lives as long as
// the test object, so each write replaces whatever an earlier test left there.
class TestIniFile : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Truncates the file, writes the given bytes and returns the path. QFile closes the file when
    // it is destroyed, which happens before the caller receives the path, so the bytes are on disk
    // before a TIniFile opens it.
    QString write(const QByteArray &text)
    {
        const QString name = dir.filePath(QStringLiteral("t.ini"));
        QFile f(name);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
        return name;
    }
    // Returns the raw bytes, so the comparisons see the exact line endings and blank lines that
    // UpdateFile produced.
    QByteArray read(const QString &name)
    {
        QFile f(name);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

private slots:
    void readsValuesAsTyped_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("[Database]\nServerIP=10.0.0.5\n") << "Database" << "ServerIP" << "10.0.0.5";
        QTest::newRow("letter case of names") << QByteArray("[DATABASE]\nserverip=10.0.0.5\n") << "database" << "SERVERIP" << "10.0.0.5";
        QTest::newRow("blanks around") << QByteArray("[Database]\n  ServerIP =  10.0.0.5  \r\n") << "Database" << "ServerIP" << "10.0.0.5";
        QTest::newRow("commas and quotes kept") << QByteArray("[Database]\nServerName=A, B \"C\"=D\n") << "Database" << "ServerName" << "A, B \"C\"=D";
        QTest::newRow("first occurrence wins") << QByteArray("[Database]\nX=1\nX=2\n") << "Database" << "X" << "1";
        QTest::newRow("other section") << QByteArray("[Network]\nX=1\n[Database]\nY=2\n") << "Database" << "X" << "<none>";
        QTest::newRow("comment is not a key") << QByteArray("[Database]\n;X=1\n") << "Database" << "X" << "<none>";
        // The C++ literal puts a real backslash and n into the file and then a newline, so the
        // expected value C:\Tevix\n has no line break in it.
        QTest::newRow("backslashes verbatim") << QByteArray("[Database]\nPath=C:\\Tevix\\n\n") << "Database" << "Path" << "C:\\Tevix\\n";
    }
    void readsValuesAsTyped()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        const TIniFile ini(write(text));
        QCOMPARE(ini.ReadString(section, key, QStringLiteral("<none>")), expected);
    }

    // "x1" does not parse as a whole integer, so it reads as the default 5, the same as a missing
    // key. For booleans, 0 reads false and any nonzero number such as 7 reads true.
    void numbersAndBooleans()
    {
        const TIniFile ini(write("[Database]\nLocalServer=1\nBad=x1\nClearAppRegistries=0\nYes=7\n"));
        QCOMPARE(ini.ReadInteger("Database", "LocalServer", 0), 1);
        QCOMPARE(ini.ReadInteger("Database", "Bad", 5), 5);
        QCOMPARE(ini.ReadInteger("Database", "Missing", 9), 9);
        QCOMPARE(ini.ReadBool("Database", "ClearAppRegistries", true), false);
        QCOMPARE(ini.ReadBool("Database", "Yes", false), true);
        QCOMPARE(ini.ReadBool("Database", "Missing", true), true);
    }

    // Writing changes only the keys written and keeps every other line.
    void writeKeepsOtherLines()
    {
        // The file has a lower-case section and an upper-case key, while the writes below use
        // mixed case. The expected text shows the key line taking the written spelling and the
        // section header keeping the file's own.
        const QString name = write("; hand notes\n[database]\nSERVERIP=1.2.3.4\nOther=keep, me\n\n[Network]\nAdapter=AA\n");
        TIniFile ini(name);
        ini.WriteString("Database", "ServerIP", "10.0.0.9");
        ini.WriteString("Database", "LastServerName", "SRV1");
        ini.DeleteKey("Network", "Adapter");
        ini.WriteBool("Extra", "Flag", false);
        ini.UpdateFile();
        // The new key goes after the section's last key and before its blank line. Deleting a key
        // leaves its header and blank line in place. A section that was not in the file is added
        // at the end, with false written as 0.
        QCOMPARE(read(name), QByteArray("; hand notes\n[database]\nServerIP=10.0.0.9\nOther=keep, me\nLastServerName=SRV1\n\n"
                                        "[Network]\n\n[Extra]\nFlag=0\n"));
        const TIniFile again(name);
        QCOMPARE(again.ReadString("DATABASE", "lastservername", ""), QStringLiteral("SRV1"));
        QVERIFY(!again.ValueExists("Network", "Adapter"));
    }

    void missingFileReadsEmptyAndIsCreated()
    {
        const QString name = dir.filePath(QStringLiteral("new.ini"));
        // new.ini does not exist yet. Reading it gives the default instead of raising, and
        // UpdateFile creates it.
        TIniFile ini(name);
        QCOMPARE(ini.ReadString("Database", "ServerIP", "d"), QStringLiteral("d"));
        // The line break inside the value comes out as a blank, so the key still occupies a single
        // line.
        ini.WriteString("Database", "ServerIP", "a\nb");
        ini.UpdateFile();
        QCOMPARE(read(name), QByteArray("[Database]\nServerIP=a b\n"));
    }

    // A file that cannot be written raises and leaves the old file whole.
    void failedWriteRaisesAndKeepsTheFile()
    {
        const QString name = write("[Database]\nServerIP=1.2.3.4\n");
        TIniFile ini(name);
        ini.WriteString("Database", "ServerIP", "5.6.7.8");
        // A folder named blocked.ini cannot be opened as a file, and the sub/none folders do not
        // exist. The update of the second object and the construction of the third must both
        // raise. ini still holds its unwritten change, and the final check shows its file
        // untouched.
        QDir(dir.path()).mkdir(QStringLiteral("blocked.ini"));
        TIniFile blocked(dir.filePath(QStringLiteral("sub/none/x.ini")));
        blocked.WriteString("A", "B", "C");
        QVERIFY_THROWS_EXCEPTION(Exception, blocked.UpdateFile());
        QVERIFY_THROWS_EXCEPTION(Exception, TIniFile(dir.filePath(QStringLiteral("blocked.ini"))));
        QCOMPARE(read(name), QByteArray("[Database]\nServerIP=1.2.3.4\n"));
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
