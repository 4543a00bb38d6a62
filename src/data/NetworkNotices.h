#pragma once
// Workstation notices: after an import the practice system's workstations are
// told, by one UDP datagram, which table changed. The sending operations are
// methods of the practice data module (TevixDataServices.h); the pieces below
// build what they send.

#include <QByteArray>
#include <QString>

struct TNoticeSettings {
    // Where a notice goes when no target address is given.
    QString BroadcastAddress = QStringLiteral("255.255.255.255");
    quint16 Port = 22011;
};

// Text of the message that announces a table update: "TAB:" + table + ";" + data.
QString TableUpdateMessage(const QString &table, const QString &data);

// The datagram: workstation name, "SERVER<", database name, "<", message, CR LF,
// one byte per character (a character above 255 becomes "?").
QByteArray NoticePayload(const QString &workstationName, const QString &dataAlias, const QString &message);

// The workstation name a notice carries. In a remote-desktop session it is the
// session number followed directly by the client computer's name; otherwise
// the computer's own name.
QString WorkstationName(bool remoteSession, const QString &sessionNumber, const QString &clientName,
                        const QString &computerName);

// This computer's name as the practice workstations know it: the host name up
// to its first dot, in upper case, at most 15 characters (a NetBIOS name).
// Raises Exception when the system gives no name.
QString LocalComputerName();
