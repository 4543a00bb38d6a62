#pragma once
// A loopback TCP port that was free when asked for. A server a test starts on
// it must cope with a neighbour taking it first: it is started again on
// another one.

#include <QHostAddress>
#include <QTcpServer>

inline int FreeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
