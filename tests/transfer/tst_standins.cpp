// The stand-in servers of the transfer tests start on a port of their own,
// even when a neighbour holds the port they try first; a port held closed
// stays closed.

#include "FreePort.h"
#include "sftp_server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace transfertest;

class TestStandIns : public QObject {
    Q_OBJECT

private slots:
    void sftpServerMovesOffATakenPort()
    {
        QTcpServer neighbour;
        QVERIFY(neighbour.listen(QHostAddress::LocalHost));
        SftpServer server(QStringLiteral("ed25519"), neighbour.serverPort());
        QVERIFY(server.port != 0);
        QVERIFY(server.port != neighbour.serverPort());
        // It is sshd that answers there.
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(server.port));
        QVERIFY(s.waitForConnected(10000));
        while (!s.canReadLine() && s.waitForReadyRead(30000)) {
        }
        QVERIFY(s.readLine().startsWith("SSH-2.0-"));
        QVERIFY(!neighbour.hasPendingConnections());
    }

    // A neighbour cannot start listening on a port held closed (Qt's servers
    // ask for address reuse, sshd and python's servers too), and a
    // connection there is refused at once.
    void closedPortStaysClosed()
    {
        const ClosedLoopbackPort closed;
        QTcpServer neighbour;
        QVERIFY(!neighbour.listen(QHostAddress::LocalHost, quint16(closed.port())));
        QVERIFY(!neighbour.listen(QHostAddress::Any, quint16(closed.port())));
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(closed.port()));
        QVERIFY(!s.waitForConnected(30000));
        QCOMPARE(s.error(), QAbstractSocket::ConnectionRefusedError);
    }
};

QTEST_GUILESS_MAIN(TestStandIns)
#include "tst_standins.moc"
