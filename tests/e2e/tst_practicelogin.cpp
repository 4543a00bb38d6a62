// Imports through a practice server that cannot take one of the session
// settings the program asks for (a platform that cannot look at a client's
// socket refuses client_connection_check_interval): the login still works,
// every file imports, and the activity log says once per run which setting
// the server refused, in its words.

#include "../processing/ImportFixture.h"
#include "RefusingServerProxy.h"

using namespace importmsg;

class TestPracticeLogin : public QObject {
    Q_OBJECT

    ImportFixture fx;

private slots:
    void init() { fx.SetUp(QString::fromLatin1(QTest::currentTestFunction())); }
    void cleanup() { fx.TearDown(); }

    void filesImportThroughARefusingServer()
    {
        const QString setting = QStringLiteral("client_connection_check_interval");
        RefusingServerProxy proxy(fx.server->Host(), fx.server->Port(), setting);
        TevixDataService().SessionSettings().RemotePort = proxy.Port();
        Person jones = Smith();
        jones.id = QStringLiteral("B-12");
        jones.last = QStringLiteral("jones");
        const qint64 first = fx.AddMessage(DftFile(QStringLiteral("R1"), Smith()), 45296);
        fx.Run();
        const qint64 second = fx.AddMessage(DftFile(QStringLiteral("R2"), jones), 45297);
        fx.Run();

        for (qint64 n : {first, second}) {
            const auto row = fx.Message(n);
            QCOMPARE(row.status, QStringLiteral("Processed"));
            QVERIFY2(!row.error, qPrintable(row.log));
        }
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 2);
        QCOMPARE(fx.Outgoing().size(), 2);
        QVERIFY(proxy.RefusedStatements() > 0);
        QCOMPARE(proxy.RefusedLogins(), 0);
        const QString told =
            RefusedSettingText(setting, proxy.Message() + QStringLiteral(" (") + proxy.Detail() + QLatin1Char(')'));
        QCOMPARE(fx.ActivityLog().count(told), 1);
    }
};

QTEST_GUILESS_MAIN(TestPracticeLogin)
#include "tst_practicelogin.moc"
