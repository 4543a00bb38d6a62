#pragma once
// Workstation notices: after an import the practice system's workstations are
// told, by one UDP datagram, which table changed. TWorkstationNotices builds
// and sends them; the practice data module owns one and offers its
// operations. The datagram leaves through the notice-sender seam.

#include <QByteArray>
#include <QString>
#include <QStringList>

struct TNoticeSettings {
    // Where a notice goes when no target address is given.
    QString BroadcastAddress = QStringLiteral("255.255.255.255");
    quint16 Port = 22011;
};

// Sends one datagram from a socket bound to localAddress (any local address
// when empty) to target:port. Raises Exception when it cannot.
class INoticeSender {
public:
    virtual ~INoticeSender() = default;
    virtual void SendDatagram(const QByteArray &payload, const QString &localAddress, const QString &target,
                              quint16 port) = 0;
};

// The installed sender, or the UDP sender.
INoticeSender &NoticeSender();
void SetNoticeSender(INoticeSender *sender); // not owned; null: the UDP sender

inline const QString NoticeFailedText = QStringLiteral("The network message could not be sent");

// Text of the message that announces a table update: "TAB:" + table + ";" + data.
QString TableUpdateMessage(const QString &table, const QString &data);

// The datagram: workstation name, "SERVER<", database name, "<", message, CR LF,
// one byte per character (a character above 255 becomes "?").
QByteArray NoticePayload(const QString &workstationName, const QString &dataAlias, const QString &message);

// Raises when a part of a notice holds CR, LF or another control character,
// which would end the notice line early and forge a second one.
void CheckNoticeText(const QString &what, const QString &text);

// The workstation name a notice carries. In a remote-desktop session it is the
// session number followed directly by the client computer's name; otherwise
// the computer's own name.
QString WorkstationName(bool remoteSession, const QString &sessionNumber, const QString &clientName,
                        const QString &computerName);

// This computer's name as the practice workstations know it: the host name up
// to its first dot, in upper case, at most 15 characters (a NetBIOS name).
// Raises Exception when the system gives no name.
QString LocalComputerName();

class TWorkstationNotices {
public:
    TNoticeSettings &Settings() { return m_settings; }

    // Sends one notice carrying message to target, or to the broadcast
    // address when empty, from serverAddress. Any failure, a refused text
    // included, shows "The network message could not be sent"; nothing is
    // raised.
    void Send(const QString &message, const QString &target, const QString &serverAddress, const QString &dataAlias);

    // Worked out on the first call and kept.
    QString ComputerName();
    // "Send: " + message for every notice that went out.
    const QStringList &Log() const { return m_log; }

private:
    TNoticeSettings m_settings;
    QStringList m_log;
    QString m_computerName;
    bool m_computerNameKnown = false;
};
