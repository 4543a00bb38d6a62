#pragma once
// A link database with partners and messages for the transfer tests, and
// reads of what a transfer left behind.

#include "LinkDataFixture.h"

#include "core/TevixPaths.h"
#include "data/CreateHL7Data.h"
#include "data/dmHL7Server.h"
#include "dft_corpus.h"
#include "engine/HL7Message.h"
#include "transfer/TransferHL7Message.h"

#include <QFile>
#include <QDir>
#include <QSqlQuery>

#include <memory>

#include <utime.h>

namespace transfertest {

// Runs an action at the job's fail points while it lives (in this process).
class OnReach : public ITransferHook {
public:
    explicit OnReach(std::function<void(const QByteArray &point)> action) : m_action(std::move(action))
    {
        SetTransferHook(this);
    }
    ~OnReach() override { SetTransferHook(nullptr); }
    void Reached(const char *point) override { m_action(QByteArray(point)); }

private:
    std::function<void(const QByteArray &)> m_action;
};

// A transfer as a polling pass runs it: the partner's first look is taken
// ahead of it, in a round of its own.
inline bool PassTransfer(TTable &partner)
{
    TTransferRound round;
    TakeFirstLook(partner);
    return TransferPartnerMessages(partner, nullptr, false);
}

// A lower batch size while it lives.
struct BatchSize {
    explicit BatchSize(int files) { SetTransferBatchSize(files); }
    ~BatchSize() { SetTransferBatchSize(0); }
};

struct Row {
    qint64 Number = 0;
    QString PartnerCode, Direction, Status, FileName, MessageType, PatientName;
    TDateTime DateCreated = 0, DateTransmited = 0, DateOfService = 0;
    QByteArray Message;
};

class LinkDb {
public:
    // A fresh link database in the data folder's sub-folder name (or in the
    // folder name when it is a whole path).
    // fresh false: opens what is there.
    explicit LinkDb(const QString &name, bool fresh = true)
    {
        folder = name.startsWith(u'/') ? name : DataFolder() + u'/' + name;
        dm = OpenLinkData(folder, fresh);
    }

    // Adds a partner and leaves tblPartner on it.
    void AddPartner(const QString &code, const QString &mode, const QString &outbound, const QString &inbound,
                    const QByteArray &definition = dftcorpus::DftDefinitionBytes())
    {
        TTable &p = dm->tblPartner;
        p.Append();
        p.FieldByName(QStringLiteral("Code")).SetAsString(code);
        p.FieldByName(QStringLiteral("Name")).SetAsString(code + QStringLiteral(" Lab"));
        p.FieldByName(QStringLiteral("Transport Mode")).SetAsString(mode);
        p.FieldByName(QStringLiteral("FTP Outbound Folder")).SetAsString(outbound);
        p.FieldByName(QStringLiteral("FTP Inbound Folder")).SetAsString(inbound);
        p.FieldByName(QStringLiteral("Message Definition")).SetAsBytes(definition);
        p.Post();
        p.FindKey({code});
    }

    void SetPartnerText(const QString &field, const QString &value)
    {
        TTable &p = dm->tblPartner;
        p.Edit();
        p.FieldByName(field).SetAsString(value);
        p.Post();
    }

    qint64 AddOutgoing(const QString &code, const QString &fileName, const QByteArray &bytes, TDateTime created,
                       const QString &status = QStringLiteral("Ready to Send"))
    {
        TTable t(dm->HL7Database(), QStringLiteral("Messages"), QStringLiteral("By Number"));
        t.Open();
        t.Append();
        t.FieldByName(QStringLiteral("Partner Code")).SetAsString(code);
        t.FieldByName(QStringLiteral("Direction")).SetAsString(QStringLiteral("Outgoing"));
        t.FieldByName(QStringLiteral("Status")).SetAsString(status);
        t.FieldByName(QStringLiteral("Date Created")).SetAsDateTime(created);
        t.FieldByName(QStringLiteral("File Name")).SetAsString(fileName);
        t.FieldByName(QStringLiteral("Message")).SetAsBytes(bytes);
        t.Post();
        return t.FieldByName(QStringLiteral("Number")).AsLargeInt();
    }

    QVector<Row> Rows(const QString &where = QString())
    {
        TQuery q(dm->HL7Database(), QStringLiteral("SELECT * FROM Messages %1 ORDER BY \"Number\"").arg(where));
        q.Open();
        QVector<Row> out;
        for (q.First(); !q.Eof(); q.Next()) {
            Row r;
            r.Number = q.FieldByName(QStringLiteral("Number")).AsLargeInt();
            r.PartnerCode = q.FieldByName(QStringLiteral("Partner Code")).AsString();
            r.Direction = q.FieldByName(QStringLiteral("Direction")).AsString();
            r.Status = q.FieldByName(QStringLiteral("Status")).AsString();
            r.FileName = q.FieldByName(QStringLiteral("File Name")).AsString();
            r.MessageType = q.FieldByName(QStringLiteral("Message Type")).AsString();
            r.PatientName = q.FieldByName(QStringLiteral("Patient Name")).AsString();
            r.DateCreated = q.FieldByName(QStringLiteral("Date Created")).AsDateTime();
            r.DateTransmited = q.FieldByName(QStringLiteral("Date Transmited")).AsDateTime();
            r.DateOfService = q.FieldByName(QStringLiteral("Date of Service")).AsDateTime();
            r.Message = q.FieldByName(QStringLiteral("Message")).AsBytes();
            out << r;
        }
        return out;
    }

    QVector<Row> Incoming() { return Rows(QStringLiteral("WHERE \"Direction\" = 'Incoming'")); }

    // Activity-log descriptions, oldest first; transmitLog gets the last entry's log.
    QStringList LogEntries(QString *transmitLog = nullptr)
    {
        TQuery q(dm->HL7Database(), QStringLiteral("SELECT * FROM ActivityLog ORDER BY \"Number\""));
        q.Open();
        QStringList out;
        for (q.First(); !q.Eof(); q.Next()) {
            out << q.FieldByName(QStringLiteral("Description")).AsString();
            if (transmitLog)
                *transmitLog = q.FieldByName(QStringLiteral("Transmit Log")).AsString();
        }
        return out;
    }

    // The transfer log of the newest activity-log entry.
    QString TransmitLog()
    {
        QString log;
        LogEntries(&log);
        return log;
    }

    void ClearLog() { dm->HL7Database().ExecSQL(QStringLiteral("DELETE FROM ActivityLog")); }

    QString folder;
    std::unique_ptr<TDataServicesHL7> dm;
};

// A small message with the three list fields.
inline QByteArray Message(const QString &id, const QString &ft1Date = QStringLiteral("20240105"))
{
    return QStringLiteral("MSH|^~\\&|LAB|X|TVX|Y|20240105120000||DFT^P03|%1|P|2.3\r"
                          "PID|1||%1||Doe^John\r"
                          "FT1|1|||%2|\r")
        .arg(id, ft1Date)
        .toUtf8();
}

// Writes folder/m1.hl7 .. m<count>.hl7 holding Message("1") ..., changed
// minutes ago, oldest first; returns their paths.
inline QStringList WriteIncoming(const QString &folder, int count)
{
    QStringList paths;
    for (int i = 1; i <= count; ++i) {
        QFile f(folder + QStringLiteral("/m%1.hl7").arg(i));
        if (f.open(QIODevice::WriteOnly))
            f.write(Message(QString::number(i)));
        f.close();
        const time_t t = time(nullptr) - 1000 + i;
        utimbuf times{t, t};
        ::utime(QFile::encodeName(f.fileName()).constData(), &times);
        paths << f.fileName();
    }
    return paths;
}

} // namespace transfertest
