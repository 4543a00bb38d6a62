#include "data/NetworkNotices.h"
#include "data/TevixDataServices.h"
#include "core/TevixException.h"
#include "core/UserPrompt.h"

#include <QHostAddress>
#include <QUdpSocket>

#include <cerrno>
#include <cstring>
#include <unistd.h>

QString TableUpdateMessage(const QString &table, const QString &data)
{
    return QStringLiteral("TAB:") + table + u';' + data;
}

QByteArray NoticePayload(const QString &workstationName, const QString &dataAlias, const QString &message)
{
    const QString text = workstationName + QStringLiteral("SERVER<") + dataAlias + u'<' + message
        + QStringLiteral("\r\n");
    return text.toLatin1();
}

QString WorkstationName(bool remoteSession, const QString &sessionNumber, const QString &clientName,
                        const QString &computerName)
{
    if (remoteSession)
        return sessionNumber + clientName;
    return computerName;
}

QString LocalComputerName()
{
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) {
        const int code = errno;
        throw Exception(QStringLiteral("System error %1: %2").arg(code).arg(QString::fromLocal8Bit(std::strerror(code))));
    }
    QString name = QString::fromLocal8Bit(buffer).section(u'.', 0, 0).toUpper();
    if (name.isEmpty())
        throw Exception(QStringLiteral("This computer has no name"));
    return name.left(15);
}

// ---------------------------------------------------------------------------
// Methods of the practice data module

void TdcTevixDataServices::SendNetworkTableUpdate(const QString &sTable, const QString &sData)
{
    SendNetworkMessage(TableUpdateMessage(sTable, sData), QString());
}

namespace {
// Notices go to addresses only: no name look-up leaves this computer.
QHostAddress addressOf(const QString &text)
{
    const QHostAddress address(text.trimmed());
    if (address.isNull())
        throw Exception(QStringLiteral("Not an address: %1").arg(text));
    return address;
}
} // namespace

void TdcTevixDataServices::SendNetworkMessage(const QString &sMessage, const QString &sTargetIP)
{
    if (m_sendSocket) {
        m_sendSocket->close();
        m_sendSocket.reset();
    }
    try {
        const QHostAddress target = addressOf(sTargetIP.isEmpty() ? m_noticeSettings.BroadcastAddress : sTargetIP);
        // Bound to the practice server's address: the notice can leave only
        // from the computer that holds it.
        const QHostAddress local = m_serverAddress.trimmed().isEmpty() ? QHostAddress(QHostAddress::AnyIPv4)
                                                                      : QHostAddress(m_serverAddress.trimmed());
        if (local.isNull())
            throw Exception(QStringLiteral("Invalid local address: %1").arg(m_serverAddress));
        m_sendSocket = std::make_unique<QUdpSocket>();
        if (!m_sendSocket->bind(local, 0))
            throw Exception(m_sendSocket->errorString());
        const QByteArray payload = NoticePayload(GetComputerName(), m_dataAlias, sMessage);
        if (m_sendSocket->writeDatagram(payload, target, m_noticeSettings.Port) != payload.size())
            throw Exception(m_sendSocket->errorString());
        m_tabUpdateLog << QStringLiteral("Send: ") + sMessage;
        // The datagram is gone once writeDatagram returns: the socket is done.
        m_sendSocket->close();
        m_sendSocket.reset();
    } catch (const std::exception &) {
        UserPrompt().Information(NoticeFailedText);
        if (m_sendSocket) {
            m_sendSocket->close();
            m_sendSocket.reset();
        }
    }
}

QString TdcTevixDataServices::GetComputerName()
{
    if (!m_computerNameKnown) {
        // Linux has no remote-desktop sessions of the kind the workstations
        // know about: the workstation is always this computer.
        m_computerName = WorkstationName(false, QString(), QString(), LocalComputerName());
        m_computerNameKnown = true;
    }
    return m_computerName;
}

void TdcTevixDataServices::NetworkListen(bool)
{
    // Notices are only sent: nothing listens for them here.
}
