// The autostart entry: Exec quoting as a desktop-entry reader undoes it, the
// entry's text, and writing and removing it under XDG_CONFIG_HOME.

#include "RecordingPrompt.h"

#include "app/Autostart.h"
#include "app/Startup.h"
#include "core/TevixPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {
// What a desktop-entry reader makes of an Exec value: the string escapes,
// then the quoting, then "%%".
QStringList decodeExec(const QString &value)
{
    // First pass: a backslash escape becomes the character it stands for, with \n, \t and \s
    // becoming newline, tab and space, and any other escaped character standing for itself. A lone
    // trailing backslash is kept.
    QString s;
    for (int i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar n = value[++i];
            s += n == QLatin1Char('n') ? QChar('\n') : n == QLatin1Char('t') ? QChar('\t') : n == QLatin1Char('s') ? QChar(' ') : n;
        } else {
            s += value[i];
        }
    }
    // Second pass: splits on unquoted blanks. inArg records that an argument has begun, so a
    // quoted "" yields an empty argument while a run of blanks yields none; for example, "" a
    // gives ["", "a"].
    QStringList args;
    QString cur;
    bool inArg = false;
    for (int i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == QLatin1Char('"')) {
            inArg = true;
            // Inside quotes a backslash takes the next character literally. The loop stops on the
            // closing quote, which the outer ++i then skips.
            for (++i; i < s.size() && s[i] != QLatin1Char('"'); ++i) {
                if (s[i] == QLatin1Char('\\') && i + 1 < s.size())
                    ++i;
                cur += s[i];
            }
        } else if (c == QLatin1Char(' ')) {
            if (inArg)
                args << cur;
            cur.clear();
            inArg = false;
        } else {
            inArg = true;
            cur += c;
        }
    }
    if (inArg)
        args << cur;
    // "%%" is undone last, after the quoting; for example, "/100%%" becomes "/100%".
    for (QString &a : args)
        a.replace(QLatin1String("%%"), QLatin1String("%"));
    return args;
}
} // namespace

class TestAutostart : public QObject {
    Q_OBJECT

private slots:
    void quoting_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "/usr/bin/tevixlink" << "/usr/bin/tevixlink";
        QTest::newRow("blank") << "/opt/my app/tevixlink" << "\"/opt/my app/tevixlink\"";
        // Traced: the text "/a\\$b" in quotes becomes "/a\$b" after the first pass, and then /a$b
        // after the quote pass.
        QTest::newRow("dollar") << "/a$b" << "\"/a\\\\$b\"";
        QTest::newRow("double quote") << "/a\"b" << "\"/a\\\\\"b\"";
        QTest::newRow("backslash") << "/a\\b" << "\"/a\\\\\\\\b\"";
        QTest::newRow("backtick") << "/a`b" << "\"/a\\\\`b\"";
        // A percent sign is doubled whether or not the argument is quoted; a single quote alone
        // does not force quoting.
        QTest::newRow("percent unquoted") << "/100%" << "/100%%";
        QTest::newRow("percent quoted") << "/1 00%" << "\"/1 00%%\"";
        QTest::newRow("single quote") << "/it's" << "\"/it's\"";
        QTest::newRow("empty") << "" << "\"\"";
    }
    void quoting()
    {
        QFETCH(QString, argument);
        QFETCH(QString, quoted);
        QCOMPARE(DesktopExecArgument(argument), quoted);
        // The decoded value must be exactly one argument equal to the input.
        QCOMPARE(decodeExec(quoted), QStringList{argument});
    }

    // Whatever the folders hold, a reader gets the same arguments back.
    void hostileArgumentsRoundTrip()
    {
        // Each value is used both as part of the program's folder and as the data home.
        const QStringList hostile = {QStringLiteral("/tmp/a b/c"), QStringLiteral("x;rm -rf ~"), QStringLiteral("$(id)"),
                                     QStringLiteral("`id`"), QStringLiteral("a\\\"b"), QStringLiteral("%f %u"),
                                     QStringLiteral("tab\there"), QStringLiteral("line\nbreak"), QStringLiteral("Ünïcode ☃")};
        for (const QString &h : hostile) {
            // The command has the form env, TEVIX_LINK_HOME=home, program, -d, as entryText shows,
            // so item 2 is the program path.
            const QStringList command = AutostartCommand(QStringLiteral("/opt/") + h + QStringLiteral("/tevixlink"), h);
            QByteArray text = AutostartEntryText(command.at(2), h);
            // The entry is split on newlines, so a raw newline in a value would break the Exec
            // line in two; the count check below catches that.
            const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
            QString exec;
            for (const QString &l : lines)
                if (l.startsWith(QLatin1String("Exec=")))
                    exec = l.mid(5);
            QVERIFY2(!exec.isEmpty(), qPrintable(h));
            QCOMPARE(lines.filter(QStringLiteral("Exec=")).size(), 1);
            QCOMPARE(decodeExec(exec), command);
        }
    }

    void entryText()
    {
        // With a null home, Exec has no env prefix.
        QCOMPARE(QString::fromUtf8(AutostartEntryText(QStringLiteral("/opt/tevix link/tevixlink"), QString())),
                 QStringLiteral("[Desktop Entry]\nType=Application\nName=Tevix Link\n"
                                "Exec=\"/opt/tevix link/tevixlink\" -d\nTerminal=false\n"));
        // The whole "TEVIX_LINK_HOME=..." assignment is quoted as one argument because the path
        // contains a blank.
        QCOMPARE(DesktopExecLine(AutostartCommand(QStringLiteral("/usr/bin/tevixlink"), QStringLiteral("/srv/a b"))),
                 QStringLiteral("env \"TEVIX_LINK_HOME=/srv/a b\" /usr/bin/tevixlink -d"));
    }

    void writeAndRemove()
    {
        QTemporaryDir config;
        // The entry is placed under this temporary folder; the variable is not restored
        // afterwards.
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        const QString path = config.path() + QStringLiteral("/autostart/RunHL7Server.desktop");
        QCOMPARE(AutostartEntryPath(), path);
        QString error;
        // Removing an entry that does not exist still reports success.
        QVERIFY(RemoveAutostartEntry(&error)); // nothing there: nothing to do
        QVERIFY2(WriteAutostartEntry(&error), qPrintable(error));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        f.close();
        QVERIFY(text.contains(QStringLiteral("Exec=env ")));
        QVERIFY(text.contains(DesktopExecArgument(QCoreApplication::applicationFilePath()) + QStringLiteral(" -d\n")));
        QVERIFY(RemoveAutostartEntry(&error));
        QVERIFY(!QFile::exists(path));

        // The folder cannot be made: a plain file stands in its place.
        QVERIFY(QDir(config.path() + QStringLiteral("/autostart")).removeRecursively());
        // A plain file named "autostart" stops the folder from being created, so writing must fail
        // and the error must name the entry's path.
        QFile blocker(config.path() + QStringLiteral("/autostart"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!WriteAutostartEntry(&error));
        QVERIFY2(error.contains(path), qPrintable(error));
    }

    // Beside the autostart entry's program: the link database, which keeps the
    // partners' transfer passwords, lives in an owner-only folder.
    void dataFolderOwnerOnly()
    {
        RecordingPrompt prompt;
        TStartup startup;
        startup.OpenHL7Database();
        // 0x0077 covers the group and other permission bits of QFileDevice::Permissions, and all
        // of them must be clear.
        QCOMPARE(QFileInfo(DataFolder()).permissions() & 0x0077, QFileDevice::Permissions());
        QVERIFY(QFileInfo(DataFolder()).permissions().testFlag(QFileDevice::WriteOwner));
    }
};

QTEST_MAIN(TestAutostart)
#include "tst_autostart.moc"
