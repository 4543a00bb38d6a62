// The stand-in servers of the transfer tests start on a port of their own,
// even when a neighbour holds the port they try first.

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
};

QTEST_GUILESS_MAIN(TestStandIns)
#include "tst_standins.moc"
