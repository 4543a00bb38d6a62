#pragma once
// The whole system as an outsider drives it: a base folder seeded by the
// seeding tool with one folder-transport partner on the built sample
// definition, a fresh practice database on the test server, files dropped
// into the partner's inbound folder and passes run by the pass runner as a
// separate program. Results are read from the link database file and the
// practice database directly.

#include "PracticeTestServer.h"
#include "RunProgram.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlRecord>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <sys/stat.h>
#include <utime.h>

namespace e2e {

using RunResult = ProgramRun;

// One stored message row of the link database.
struct LinkRow {
    qint64 number = 0;
    QString direction, status, fileName, log;
    bool error = false;
    QByteArray message;
};

// A segment line from its fields: fields[0] is the segment ID.
inline QByteArray Segment(const QList<QByteArray> &fields)
{
    QByteArray out;
    for (int i = 0; i < fields.size(); ++i) {
        if (i)
            out += '|';
        out += fields[i];
    }
    return out + '\r';
}

class Fixture {
public:
    PracticeTestServer *server = nullptr;
    QString alias;
    std::unique_ptr<QTemporaryDir> dir;
    QString base, inbound, outbound;
    QProcessEnvironment env;
    QString partnerCode = QStringLiteral("SUM");
    bool ownsAlias = true;

    static QString Definition()
    {
        return qEnvironmentVariable("TEVIX_BINARY_DIR") + QStringLiteral("/samples/definitions/summit-rehab.hl7");
    }

    // sharedAlias: a practice database another fixture made (a second link
    // installation importing into it); it is left for that fixture to drop.
    void SetUp(const QJsonObject &options = QJsonObject(), const QString &sharedAlias = QString())
    {
        if (!server)
            server = &PracticeTestServer::Instance();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        base = dir->path() + QStringLiteral("/base");
        inbound = dir->path() + QStringLiteral("/inbound");
        outbound = dir->path() + QStringLiteral("/outbound");
        QVERIFY(QDir().mkpath(inbound));
        QVERIFY(QDir().mkpath(outbound));
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TEVIX_LINK_HOME"), base);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir->path() + QStringLiteral("/config"));
        // Killed runners leave their leaks behind; the leak check belongs to the unit tests.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        ownsAlias = sharedAlias.isEmpty();
        alias = ownsAlias ? server->CreatePracticeDatabase() : sharedAlias;

        QJsonObject partner{{"Code", partnerCode},
                            {"Name", "Summit Rehab"},
                            {"Active", true},
                            {"Transport Mode", "Folder"},
                            {"FTP Inbound Folder", inbound},
                            {"FTP Outbound Folder", outbound},
                            {"Data Name", alias},
                            {"Definition", Definition()}};
        QJsonObject root{{"partners", QJsonArray{partner}},
                         {"discovery", QJsonObject{{"ServerIP", server->Host()},
                                                   {"ServerPort", QString::number(server->Port())}}}};
        if (!options.isEmpty())
            root.insert(QStringLiteral("options"), options);
        const QString json = dir->path() + QStringLiteral("/seed.json");
        QFile f(json);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(root).toJson());
        f.close();
        const RunResult r = Run(QStringLiteral(TEVIX_SEED_BINARY), {json});
        QVERIFY2(r.code == 0, qPrintable(r.all()));
    }

    void TearDown()
    {
        if (!alias.isEmpty() && ownsAlias)
            server->DropDatabase(alias);
        alias.clear();
        dir.reset();
    }

    RunResult Run(const QString &program, const QStringList &args, int timeoutMs = 180000)
    {
        return RunProgram(program, args, env, timeoutMs);
    }

    RunResult Pass() { return Run(QStringLiteral(TEVIX_PASS_BINARY), {}); }

    // A file as a partner leaves it: written, then old enough to be collected.
    void Drop(const QByteArray &name, const QByteArray &bytes) const
    {
        const QByteArray path = QFile::encodeName(inbound) + '/' + name;
        FILE *f = std::fopen(path.constData(), "wb");
        QVERIFY(f);
        if (!bytes.isEmpty())
            QCOMPARE(std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f), size_t(bytes.size()));
        std::fclose(f);
        const time_t past = time(nullptr) - 120;
        struct utimbuf times{past, past};
        QCOMPARE(::utime(path.constData(), &times), 0);
    }

    QStringList InboundFiles() const { return QDir(inbound).entryList(QDir::Files | QDir::Hidden); }
    QStringList OutboundFiles() const { return QDir(outbound).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    // The link database, opened for each look and closed again (writable
    // for a test that leaves what an earlier pass would have left).
    template <typename F>
    void WithLink(F &&f, bool writable = false) const
    {
        const QString name = QUuid::createUuid().toString();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(base + QStringLiteral("/Data/TevixLink.db"));
            db.setConnectOptions(writable ? QStringLiteral("QSQLITE_BUSY_TIMEOUT=20000")
                                          : QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=20000"));
            if (!db.open())
                qFatal("link database: %s", qPrintable(db.lastError().text()));
            f(db);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    QList<LinkRow> Messages(const QString &direction = QString()) const
    {
        QList<LinkRow> rows;
        WithLink([&](QSqlDatabase &db) {
            QSqlQuery q(db);
            QString sql = QStringLiteral("SELECT \"Number\", \"Direction\", \"Status\", \"File Name\", \"Log\", "
                                         "\"Error\", \"Message\" FROM Messages");
            if (!direction.isEmpty())
                sql += QStringLiteral(" WHERE \"Direction\" = '%1'").arg(direction);
            sql += QStringLiteral(" ORDER BY \"Number\"");
            if (!q.exec(sql))
                qFatal("%s", qPrintable(q.lastError().text()));
            while (q.next()) {
                LinkRow r;
                r.number = q.value(0).toLongLong();
                r.direction = q.value(1).toString();
                r.status = q.value(2).toString();
                r.fileName = q.value(3).toString();
                r.log = q.value(4).toString();
                const QVariant e = q.value(5);
                r.error = e.toString() == QLatin1String("T") || e.toString() == QLatin1String("true") || e.toInt() == 1;
                r.message = q.value(6).toByteArray();
                rows << r;
            }
        });
        return rows;
    }

    QStringList ActivityLog() const
    {
        QStringList lines;
        WithLink([&](QSqlDatabase &db) {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("SELECT \"Description\", \"Transmit Log\" FROM ActivityLog ORDER BY rowid")))
                qFatal("%s", qPrintable(q.lastError().text()));
            while (q.next())
                lines << q.value(0).toString() + q.value(1).toString();
        });
        return lines;
    }

    QVariant Value(const QString &sql) const { return server->Value(alias, sql); }
    qint64 Count(const QString &table, const QString &where = QString()) const
    {
        return Value(QStringLiteral("SELECT count(*) FROM ") + table
                     + (where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where))
            .toLongLong();
    }
    // Every row of a query as "a|b|c" lines, for whole-table comparisons.
    QStringList Rows(const QString &sql) const
    {
        QStringList out;
        auto db = server->Connect(alias, true);
        QSqlQuery q = db->Run(sql);
        while (q.next()) {
            QStringList cells;
            for (int i = 0; i < q.record().count(); ++i)
                cells << q.value(i).toString();
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }
};

} // namespace e2e
