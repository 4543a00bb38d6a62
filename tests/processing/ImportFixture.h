/*
 * Drives an import end to end from a test. SetUp wipes and rebuilds the link tables in a per-test
 * folder and opens them through a TDataServicesHL7. It then creates a practice database, points
 * the global data service at the server's session settings and at the fixed clock, and registers
 * partner SUM. Tests store incoming rows with AddMessage and process them with Run, or do both
 * through ImportFile, then read results back with Message, Outgoing, ActivityLog or SQL on the
 * practice alias. TearDown frees the data-service instance before releasing the link and dropping
 * the practice database.
 */
#pragma once
// A whole import run for tests: a link database in the test's base folder, a
// partner with a built sample definition, a fresh practice database on the
// test server and a fixed server clock.

#include "ImportMessages.h"
#include "PracticeTestServer.h"

#include "core/TevixPaths.h"
#include "data/CreateHL7Data.h"
#include "data/TevixDataServices.h"
#include "data/dmHL7Server.h"
#include "processing/ProcessHL7Messages.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <functional>

// Handed to the data service in SetUp, so every import in a test reads the same Now().
class FixedServerClock : public IClock {
public:
    // A TDateTime in days; a test can assign a different value before Run to change the time the
    // import sees.
    TDateTime now = 45296.5; // 2024-01-05 12:00
    TDateTime Now() override { return now; }
};

class ImportFixture {
public:
    // Fetched from the process-wide instance on the first SetUp and kept for later calls.
    PracticeTestServer *server = nullptr;
    // Practice database made for this test; TearDown clears it, so a second TearDown drops
    // nothing.
    QString alias;
    QString folder;
    // Owned here and reset in TearDown, which closes the link tables.
    std::unique_ptr<TDataServicesHL7> link;
    FixedServerClock clock;

    // Path is built from the TEVIX_BINARY_DIR environment variable; a missing file ends the whole
    // test process through qFatal, not just one test.
    static QByteArray Definition(const QString &name = QStringLiteral("summit-rehab"))
    {
        QFile f(qEnvironmentVariable("TEVIX_BINARY_DIR") + QStringLiteral("/samples/definitions/") + name
                + QStringLiteral(".hl7"));
        if (!f.open(QIODevice::ReadOnly))
            qFatal("definition %s missing", qPrintable(name));
        return f.readAll();
    }

    void SetUp(const QString &testName)
    {
        if (!server)
            server = &PracticeTestServer::Instance();
        folder = DataFolder() + QLatin1Char('/') + testName;
        // Removing the folder first keeps tables left by an earlier run of the same test out of
        // this one.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        CreateHL7Tables(folder);
        link = std::make_unique<TDataServicesHL7>();
        link->SetDirectory(folder);
        link->OpenTables();
        // Must come before AddPartner, which stores alias as the partner's Data Name.
        alias = server->CreatePracticeDatabase();
        // The data service is global, so each SetUp sets its session and clock again for the new
        // database.
        TevixDataService().SetSessionSettings(server->SessionSettings());
        TevixDataService().SetServerClock(&clock);
        // Clears run-log entries left by earlier tests.
        ImportRunLog().clear();
        AddPartner(QStringLiteral("SUM"), QStringLiteral("Summit Rehab"), Definition());
    }

    void TearDown()
    {
        // The global service is freed before the link tables and the database drop that follow.
        TdcTevixDataServices::FreeInstance();
        link.reset();
        // Skipped when SetUp never created a database.
        if (!alias.isEmpty())
            server->DropDatabase(alias);
        alias.clear();
    }

    // Appends and posts one partner row; Run later finds it by Code, and Data Name ties it to this
    // test's practice alias.
    void AddPartner(const QString &code, const QString &name, const QByteArray &definition)
    {
        TTable &p = link->tblPartner;
        p.Append();
        p.FieldByName(QStringLiteral("Code")).SetAsString(code);
        p.FieldByName(QStringLiteral("Name")).SetAsString(name);
        p.FieldByName(QStringLiteral("Data Name")).SetAsString(alias);
        p.FieldByName(QStringLiteral("Message Definition")).SetAsBytes(definition);
        p.Post();
    }

    void SetOption(const QString &name, bool value) { link->SetAppOptionBoolean(name, value); }

    // A received incoming row; created orders the rows (days).
    qint64 AddMessage(const QByteArray &text, TDateTime created = 45296.0,
                      const QString &partner = QStringLiteral("SUM"))
    {
        // Opens its own Messages table on the By Number index; Number is read back after Post and
        // identifies the row for Message.
        TTable t(link->HL7Database(), QStringLiteral("Messages"), QStringLiteral("By Number"));
        t.Open();
        t.Append();
        t.FieldByName(QStringLiteral("Partner Code")).SetAsString(partner);
        t.FieldByName(QStringLiteral("Direction")).SetAsString(QStringLiteral("Incoming"));
        t.FieldByName(QStringLiteral("Status")).SetAsString(QStringLiteral("Received"));
        t.FieldByName(QStringLiteral("Date Created")).SetAsDateTime(created);
        t.FieldByName(QStringLiteral("Error")).SetAsBoolean(false);
        t.FieldByName(QStringLiteral("Message")).SetAsBytes(text);
        t.Post();
        return t.FieldByName(QStringLiteral("Number")).AsLargeInt();
    }

    // ProcessPartnerMessages is given tblPartner itself, so the table is first positioned on the
    // partner's code; an unknown code ends the process through qFatal.
    void Run(const QString &partner = QStringLiteral("SUM"))
    {
        TTable &p = link->tblPartner;
        if (!p.FindKey({partner}))
            qFatal("no partner %s", qPrintable(partner));
        ProcessPartnerMessages(p, nullptr);
    }

    // Declared ahead so ImportFile can be declared here; its body follows the class, where Row is
    // complete.
    struct Row;
    // Stores one file of these segments and runs the partner: the file's row afterwards.
    Row ImportFile(const QStringList &segments, const QString &partner = QStringLiteral("SUM"));

    // A copy of one Messages row that outlives the table it was read from.
    struct Row {
        QString status;
        bool error = false;
        QString log;
        QString fileName;
        QByteArray message;
    };
    Row Message(qint64 number)
    {
        TTable t(link->HL7Database(), QStringLiteral("Messages"), QStringLiteral("By Number"));
        t.Open();
        Row r;
        // A number with no row returns a default Row: empty status, error false.
        if (!t.FindKey({number}))
            return r;
        r.status = t.FieldByName(QStringLiteral("Status")).AsString();
        r.error = t.FieldByName(QStringLiteral("Error")).AsBoolean();
        r.log = t.FieldByName(QStringLiteral("Log")).AsString();
        r.fileName = t.FieldByName(QStringLiteral("File Name")).AsString();
        r.message = t.FieldByName(QStringLiteral("Message")).AsBytes();
        return r;
    }

    // Outgoing rows (acknowledgements), oldest first.
    QList<Row> Outgoing()
    {
        QList<Row> rows;
        TQuery q(link->HL7Database(),
                 QStringLiteral("SELECT \"Number\" FROM Messages WHERE \"Direction\" = 'Outgoing' ORDER BY \"Number\""));
        q.Open();
        // All numbers are collected before any row is read, and each row then comes from Message
        // with the same fields as incoming rows.
        QList<qint64> numbers;
        for (q.First(); !q.Eof(); q.Next())
            numbers << q.Fields(0).AsLargeInt();
        for (qint64 n : numbers)
            rows << Message(n);
        return rows;
    }

    // Each entry whole: one longer than its column goes on in further rows.
    QStringList ActivityLog()
    {
        QStringList lines;
        TQuery q(link->HL7Database(), QStringLiteral("SELECT \"Description\" FROM ActivityLog ORDER BY \"Number\""));
        q.Open();
        for (q.First(); !q.Eof(); q.Next()) {
            const QString piece = q.Fields(0).AsString();
            // A piece with the LogContinued prefix is appended to the previous line without it.
            // For example, "abc" followed by LogContinued+"def" gives one line "abcdef". A
            // continuation piece with no earlier line is kept whole as its own line.
            if (piece.startsWith(LogContinued) && !lines.isEmpty())
                lines.last() += piece.mid(LogContinued.size());
            else
                lines << piece;
        }
        return lines;
    }

    // Runs the query on this test's practice database and returns its single value.
    QVariant Value(const QString &sql) { return server->Value(alias, sql); }
    qint64 Count(const QString &table, const QString &where = QString())
    {
        // The WHERE clause is added only for a non-empty condition. toLongLong turns a null or
        // non-numeric result into 0.
        return Value(QStringLiteral("SELECT count(*) FROM ") + table
                     + (where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where))
            .toLongLong();
    }
    void Exec(const QString &sql) { server->Exec(alias, sql); }
};

inline ImportFixture::Row ImportFixture::ImportFile(const QStringList &segments, const QString &partner)
{
    // The row is read after Run, so it shows the status, log and error the import left on it.
    const qint64 n = AddMessage(importmsg::File(segments), 45296, partner);
    Run(partner);
    return Message(n);
}

// One DFT file with MSH, EVN, PID, PV1 and a single FT1 for the code on a fixed service date with
// quantity 1.
inline QByteArray DftFile(const QString &control, const importmsg::Person &p, const QString &code = QStringLiteral("97110"))
{
    using namespace importmsg;
    return File({Msh(control), Evn(), Pid(p), Pv1(), Ft1(code, QStringLiteral("20240105"), QStringLiteral("1"))});
}

// The sample definition with a change made to it, enciphered again.
inline QByteArray ChangedDefinition(const std::function<void(THL7MessageList &)> &change)
{
    // Loads the sample definition into a list, lets change edit it in place, then saves it back
    // into the stored form a partner's Message Definition holds.
    THL7MessageList defs;
    QByteArray bytes = ImportFixture::Definition();
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    defs.LoadDefFromStream(in);
    change(defs);
    QByteArray changed;
    QBuffer out(&changed);
    out.open(QIODevice::WriteOnly);
    defs.SaveDefToStream(out);
    return changed;
}
