/*
 * Builds each workstation notice as one Latin-1 text line and sends it as a UDP datagram through
 * whatever sender the seam holds. TWorkstationNotices::Send checks every part of the notice for
 * control characters. It names this computer through ComputerName, which asks the system once and
 * keeps the answer. It turns any failure into an information notice instead of an exception.
 */
#include "data/NetworkNotices.h"
#include "core/Seam.h"
#include "core/TevixException.h"
#include "core/UserPrompt.h"

#include <QHostAddress>
#include <QUdpSocket>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
// Notices go to addresses only: no name look-up leaves this computer.
QHostAddress addressOf(const QString &text)
{
    // A host name does not parse as an address, so it is refused rather than looked up.
    const QHostAddress address(text.trimmed());
    if (address.isNull())
        throw Exception(QStringLiteral("Not an address: %1").arg(text));
    return address;
}

class UdpNoticeSender : public INoticeSender {
public:
    void SendDatagram(const QByteArray &payload, const QString &localAddress, const QString &target,
                      quint16 port) override
    {
        const QHostAddress to = addressOf(target);
        const QHostAddress local = localAddress.trimmed().isEmpty() ? QHostAddress(QHostAddress::AnyIPv4)
                                                                    : QHostAddress(localAddress.trimmed());
        if (local.isNull())
            throw Exception(QStringLiteral("Invalid local address: %1").arg(localAddress));
        // A socket per notice, closed when the datagram has gone.
        QUdpSocket socket;
        // Port 0 lets the system pick the source port, so only the source address is fixed.
        if (!socket.bind(local, 0))
            throw Exception(socket.errorString());
        // A short write counts as a failure, as -1 does.
        if (socket.writeDatagram(payload, to, port) != payload.size())
            throw Exception(socket.errorString());
    }
};

UdpNoticeSender udpSender;
TSeam<INoticeSender> senderSeam(udpSender);
} // namespace

INoticeSender &NoticeSender()
{
    return senderSeam.Get();
}

void SetNoticeSender(INoticeSender *sender)
{
    senderSeam.Set(sender);
}

QString TableUpdateMessage(const QString &table, const QString &data)
{
    // Example: table "Orders" and data "5" give "TAB:Orders;5".
    return QStringLiteral("TAB:") + table + u';' + data;
}

QByteArray NoticePayload(const QString &workstationName, const QString &dataAlias, const QString &message)
{
    // Example: "WS1", "main" and "TAB:Orders;5" give "WS1SERVER<main<TAB:Orders;5" followed by CR
    // LF.
    const QString text = workstationName + QStringLiteral("SERVER<") + dataAlias + u'<' + message
        + QStringLiteral("\r\n");
    return text.toLatin1();
}

void CheckNoticeText(const QString &what, const QString &text)
{
    // Other_Control covers tab as well as CR and LF, so a tab is refused too.
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            throw Exception(QStringLiteral("The %1 of a notice holds a control character").arg(what));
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
    // The buffer starts zeroed and gethostname gets one byte less, so the last byte stays zero and
    // the text ends even when the name is cut.
    if (gethostname(buffer, sizeof buffer - 1) != 0) {
        const int code = errno;
        throw Exception(QStringLiteral("System error %1: %2").arg(code).arg(QString::fromLocal8Bit(std::strerror(code))));
    }
    // Example: "build-01.example.org" becomes "BUILD-01".
    QString name = QString::fromLocal8Bit(buffer).section(u'.', 0, 0).toUpper();
    if (name.isEmpty())
        throw Exception(QStringLiteral("This computer has no name"));
    return name.left(15);
}

void TWorkstationNotices::Send(const QString &message, const QString &target, const QString &serverAddress,
                               const QString &dataAlias)
{
    try {
        CheckNoticeText(QStringLiteral("database name"), dataAlias);
        CheckNoticeText(QStringLiteral("message"), message);
        const QString computer = ComputerName();
        // The name comes from the system, not the caller, yet it is checked like the other parts
        // before it goes into the payload.
        CheckNoticeText(QStringLiteral("workstation name"), computer);
        // Bound to the practice server's address: the notice can leave only
        // from the computer that holds it.
        NoticeSender().SendDatagram(NoticePayload(computer, dataAlias, message), serverAddress,
                                    target.isEmpty() ? m_settings.BroadcastAddress : target, m_settings.Port);
        // Logged only after SendDatagram returned, so a failed notice leaves no line.
        m_log << QStringLiteral("Send: ") + message;
    } catch (const std::exception &) {
        // Told without waiting: a polling pass sends it, and a box waiting
        // for its answer would hold every partner's pass.
        UserPrompt().InformationNotice(NoticeFailedText);
    }
}

QString TWorkstationNotices::ComputerName()
{
    if (!m_computerNameKnown) {
        // Linux has no remote-desktop sessions of the kind the workstations
        // know about: the workstation is always this computer.
        m_computerName = WorkstationName(false, QString(), QString(), LocalComputerName());
        // Set only after LocalComputerName returned, so when it raises the next call asks again.
        m_computerNameKnown = true;
    }
    return m_computerName;
}
