// The chooser's list of practice databases, read over the administration
// login from the stand-in server.
#include "FreePort.h"
#include "PracticeTestServer.h"
#include "data/SelectTevixDatabase.h"

#include <QTcpServer>
#include <QtTest>

class TestChooser : public QObject {
    Q_OBJECT

    PracticeTestServer *server = nullptr;

private slots:
    void initTestCase() { server = &PracticeTestServer::Instance(); }

    // Only databases described exactly "TVX: Tevix Data", templates left
    // out, in name order whatever order they were made in.
    void listsPracticeDatabasesInNameOrder()
    {
        server->CreatePracticeDatabase(QStringLiteral("C Practice"));
        server->CreateDatabase(QStringLiteral("B Other"), QStringLiteral("TVX: Tevix Data "));
        server->CreatePracticeDatabase(QStringLiteral("A Practice"));
        server->CreateDatabase(QStringLiteral("D Lower"), QStringLiteral("tvx: tevix data"));
        const QStringList names = ListPracticeDatabases(server->Host(), server->Port());
        QCOMPARE(names, (QStringList{"A Practice", "C Practice"}));
        QCOMPARE(PreselectedDatabase(names, QStringLiteral("c practice")), 1);
        QCOMPARE(PreselectedDatabase(names, QStringLiteral("E Practice")), -1);
        QCOMPARE(PreselectedDatabase(names, QString()), -1);
    }

    // Failures reach the caller as the engine's error.
    void failuresRaise()
    {
        TAdminLogin wrong;
        wrong.Password = QStringLiteral("not the password");
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ListPracticeDatabases(server->Host(), server->Port(), wrong));
        const ClosedLoopbackPort closed;
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ListPracticeDatabases(server->Host(), closed.port()));
    }
};

QTEST_GUILESS_MAIN(TestChooser)
#include "tst_chooser.moc"
