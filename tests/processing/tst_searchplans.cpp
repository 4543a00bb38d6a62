// The import's statements against a practice of many rows read a few rows
// each, by index: the server logs the plan of every statement the import's
// session runs with the rows each step read (auto_explain), and none may read
// a large table whole.

#include "ImportFixture.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace importmsg;

namespace {

constexpr int kPeople = 20000;

// Tables the import searches or reads, all seeded large.
const QStringList LargeTables{"patient",   "patientphone", "insurance", "insurancephone", "staff",
                              "contact",   "diagnosis",    "procedure", "encounter",      "encounteritems",
                              "flag"};

// Builds a GT1 segment from pairs of field number and value: set ID 1, the guarantor's ID in field
// 2 (an empty string when Files gives none), the name in field 3, and a fixed address and field
// 30.
QString Gt1(const QString &id, const QString &name)
{
    return Seg(QStringLiteral("GT1"), {{1, QStringLiteral("1")}, {2, id}, {3, name},
                                       {5, QStringLiteral("1 elm st^^springfield^IL^62701")}, {30, QStringLiteral("M")}});
}

// Builds an IN1 segment with the company's ID and name in fields 3 and 4 and the insured party's
// name and ID in fields 16 and 49. Files always passes an empty insuredId, so the insured party
// can only be found by name.
QString In1(const QString &companyId, const QString &company, const QString &insuredId, const QString &insuredName)
{
    return Seg(QStringLiteral("IN1"), {{1, QStringLiteral("1")}, {3, companyId}, {4, company}, {5, QStringLiteral("PO Box 1")},
                                       {8, QStringLiteral("GRP1")}, {16, insuredName}, {17, QStringLiteral("SPO")},
                                       {36, QStringLiteral("SUB1")}, {49, insuredId}});
}

// Builds a PV1 segment whose field 3 carries the facility in its fourth component (after "^^^"),
// with the rendering provider in field 7 and the referring one in field 8.
QString Pv1With(const QString &facility, const QString &rendering, const QString &referring)
{
    return Seg(QStringLiteral("PV1"), {{1, QStringLiteral("1")}, {2, QStringLiteral("O")},
                                       {3, QStringLiteral("^^^") + facility}, {7, rendering}, {8, referring}});
}

// More rows than this read from one table by one statement is reading the
// table, whatever the plan calls it (an index scan over a run of equal keys).
constexpr int kManyRows = 1000;

// One statement from the log, with its text collapsed to one line and one "relation (how)" entry
// for each large-table read that CollectFullScans found anywhere in its plan tree.
struct Plan {
    QString query;
    QStringList fullScans; // "relation (how)" for each large table read whole
};

// Walks one EXPLAIN ANALYZE node and then its children. The counts are per loop, so rows read =
// (rows returned + rows removed by filter or recheck) × loops. For example, an index scan
// returning 3 rows over 500 loops reads 1500 rows and is reported as "patient (Index Scan, 1500
// rows)". A key missing from the node counts as 0.
void CollectFullScans(const QJsonObject &node, QStringList &scans)
{
    // Join, sort and aggregate nodes carry no "Relation Name", so the empty name matches no large
    // table and only their children are looked at.
    const QString relation = node.value(QStringLiteral("Relation Name")).toString();
    if (LargeTables.contains(relation)) {
        const QString type = node.value(QStringLiteral("Node Type")).toString();
        const double read = (node.value(QStringLiteral("Actual Rows")).toDouble()
                             + node.value(QStringLiteral("Rows Removed by Filter")).toDouble()
                             + node.value(QStringLiteral("Rows Removed by Index Recheck")).toDouble())
                            * node.value(QStringLiteral("Actual Loops")).toDouble();
        // A sequential scan of a large table is reported whatever its row count. Any other node
        // type is reported only past kManyRows.
        if (type == QLatin1String("Seq Scan"))
            scans << relation + QStringLiteral(" (Seq Scan)");
        else if (read > kManyRows)
            scans << QStringLiteral("%1 (%2, %3 rows)").arg(relation, type).arg(read);
    }
    // A leaf node has no "Plans" key; the empty array ends the recursion there.
    for (const QJsonValue &child : node.value(QStringLiteral("Plans")).toArray())
        CollectFullScans(child.toObject(), scans);
}

// The plans auto_explain wrote in JSON since offset: a "plan:" line, then its
// lines, each begun by a tab.
QList<Plan> PlansInLog(const QString &path, qint64 offset)
{
    // The offset is the log's size before the run, so only plans logged by this run are read. A
    // log that cannot be read ends the test program.
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly) || !log.seek(offset))
        qFatal("cannot read %s", qPrintable(path));
    const QList<QByteArray> lines = log.readAll().split('\n');
    QList<Plan> plans;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // auto_explain's entry header ends in "plan:". The lines below it form the JSON body.
        if (!lines[i].endsWith("plan:"))
            continue;
        QByteArray json;
        // Takes each following tab-led line, with its tab removed, and stops at the first line
        // without one. Advancing i here makes the outer loop resume after the body.
        while (i + 1 < lines.size() && lines[i + 1].startsWith('\t'))
            json += lines[++i].mid(1) + '\n';
        QJsonParseError error;
        const QJsonObject entry = QJsonDocument::fromJson(json, &error).object();
        // A plan that cannot be parsed aborts the run, so an unreadable plan can never let a scan
        // pass unseen.
        if (error.error != QJsonParseError::NoError)
            qFatal("plan not read: %s", qPrintable(error.errorString()));
        Plan plan;
        // simplified() joins the statement's lines and runs of spaces, so each failure is reported
        // on one line.
        plan.query = entry.value(QStringLiteral("Query Text")).toString().simplified();
        CollectFullScans(entry.value(QStringLiteral("Plan")).toObject(), plan.fullScans);
        plans << plan;
    }
    return plans;
}

} // namespace

// Runs the import against a large seeded practice and checks, from the server's own plan log, that
// no statement read a large table whole.
class TestSearchPlans : public QObject {
    Q_OBJECT

private:
    // The fixture is set up per test function in init and torn down in cleanup.
    ImportFixture fx;

    void Seed()
    {
        const QString n = QString::number(kPeople);
        // Patients, then as many insured parties without the partner's ID;
        // names repeat as a practice's do.
        fx.Exec(QStringLiteral("INSERT INTO patient (\"Code\", \"HL7 ID\", \"Is Patient\", \"Last Name\", \"First Name\", "
                               "\"Birth Date\", \"Head of Household\", \"Provider\", \"Primary Phone\") "
                               "SELECT 'P' || g, CASE WHEN g <= %1 THEN 'MRN' || g END, g <= %1, 'Last' || (g % 5000), 'First' || (g % 300), "
                               "DATE '1930-01-01' + g % 30000, 'P' || g, 'DR1', '(555) 000-' || lpad((g % 10000)::text, 4, '0') "
                               "FROM generate_series(1, 2 * %1) g")
                    .arg(n));
        // A single patient named "Onlyone Person". Files with i % 3 == 2 send that name under an
        // unknown ID, so the patient must be found by name alone.
        fx.Exec(QStringLiteral("INSERT INTO patient (\"Code\", \"Last Name\", \"First Name\", \"Is Patient\") "
                               "VALUES ('ONLYPE', 'Onlyone', 'Person', true)"));
        // Phones for the first kPeople patients only, with numbers repeating every 10000.
        fx.Exec(QStringLiteral("INSERT INTO patientphone (\"Patient Code\", \"Phone\", \"Type\") SELECT 'P' || g, "
                               "'(555) 000-' || lpad((g % 10000)::text, 4, '0'), 'Home' FROM generate_series(1, %1) g")
                    .arg(n));
        // Insurers INS1..INS5000: odd-numbered files send a known INS ID, even ones a new NEWINS
        // ID.
        fx.Exec(QStringLiteral("INSERT INTO insurance (\"Code\", \"HL7 ID\", \"Name\", \"Street 1\") "
                               "SELECT 'I' || g, 'INS' || g, 'Insurer' || g, 'PO Box ' || g FROM generate_series(1, 5000) g"));
        fx.Exec(QStringLiteral("INSERT INTO insurancephone (\"Insurance Code\", \"Phone\") "
                               "SELECT 'I' || g, '(555) 100-' || lpad(g::text, 4, '0') FROM generate_series(1, 5000) g"));
        // Staff and contacts share codes S1..S5000 and IDs ID1..ID5000. Last names repeat every
        // 2000 rows and first names every 50, so a name search alone matches many rows.
        for (const QString &table : {QStringLiteral("staff"), QStringLiteral("contact")})
            fx.Exec(QStringLiteral("INSERT INTO %1 (\"Code\", \"HL7 ID\", \"Last Name\", \"First Name\") "
                                   "SELECT 'S' || g, 'ID' || g, 'Doc' || (g % 2000), 'Name' || (g % 50) FROM generate_series(1, 5000) g")
                        .arg(table));
        // The only staff member named "Solo Doc", which files with i % 4 == 1 name under an
        // unknown ID.
        fx.Exec(QStringLiteral("INSERT INTO staff (\"Code\", \"Last Name\", \"First Name\") VALUES ('SOLO', 'Solo', 'Doc')"));
        // Diagnoses M1..M5000. Each file sends one known code (M{k}) and one new one (NEWDX{k}).
        fx.Exec(QStringLiteral("INSERT INTO diagnosis (\"Code\", \"HL7 ID\") SELECT 'D' || g, 'M' || g FROM generate_series(1, 5000) g"));
        // Procedure HL7 IDs are "9" plus the number padded to four digits: g = 1 gives "90001",
        // which is what Ft1 is sent as "9000" + k for k = 1.
        fx.Exec(QStringLiteral("INSERT INTO procedure (\"Code\", \"HL7 ID\", \"Billing Procedure Code\", \"Price\", \"Type\") "
                               "SELECT 'C' || g, '9' || lpad(g::text, 4, '0'), 'C' || g, 10, 'Service' FROM generate_series(1, 5000) g"));
        // With n = 20000 and g from 1 to 20000, g % n + 1 gives P2..P20000 and then P1 for g =
        // 20000, so each of the first kPeople patients has one encounter.
        fx.Exec(QStringLiteral("INSERT INTO encounter (\"Patient Code\", \"Date of Service\") "
                               "SELECT 'P' || (g % %1 + 1), DATE '2021-01-01' + g % 900 FROM generate_series(1, 20000) g")
                    .arg(n));
        // 40000 items spread over encounter numbers 1..20000, two per encounter.
        fx.Exec(QStringLiteral("INSERT INTO encounteritems (\"Encounter Number\", \"Line Order\", \"Lookup Code\") "
                               "SELECT g % 20000 + 1, g % 3 + 1, 'C' || (g % 5000 + 1) FROM generate_series(1, 40000) g"));
        // Every flag has Table 'Patient', so selecting flags by that column alone would read all
        // 20000.
        fx.Exec(QStringLiteral("INSERT INTO flag (\"Table\", \"Title\") SELECT 'Patient', 'Seeded ' || g FROM generate_series(1, 20000) g"));
        // Without fresh statistics, the planner would cost plans on the tables' sizes before
        // seeding, not on the rows just added.
        fx.Exec(QStringLiteral("ANALYZE"));
    }

    // A day's files: new, known and name-matched patients, guarantors, insured
    // parties, companies, providers and facilities; known and new codes.
    QList<QByteArray> Files()
    {
        QList<QByteArray> files;
        // Eight files, k = 1..8, each of which adds one encounter.
        for (int i = 1; i <= 8; ++i) {
            const QString k = QString::number(i);
            // i % 3 == 0 (3, 6) is a patient known by HL7 ID MRN{k}. i % 3 == 1 (1, 4, 7) is a new
            // patient with birth date and phone. The rest (2, 5, 8) match the lone "Onlyone
            // Person" by name.
            Person patient = i % 3 == 0 ? Person{QStringLiteral("MRN") + k, QStringLiteral("last") + k, QStringLiteral("first") + k,
                                                 QString(), QString(), QString(), QString()}
                           : i % 3 == 1 ? Person{QStringLiteral("NEW") + k, QStringLiteral("newcomer") + k, QStringLiteral("pat"),
                                                 QStringLiteral("q"), QStringLiteral("19700101"), QStringLiteral("555"),
                                                 QStringLiteral("123456") + k}
                                        : Person{QStringLiteral("XY") + k, QStringLiteral("onlyone"), QStringLiteral("person"),
                                                 QString(), QString(), QString(), QString()};
            // i % 4 == 1 (1, 5) gives "Solo Doc" under an unknown ID. The other odd files (3, 7)
            // give staff known by ID{k}, and even files a new provider.
            const QString rendering = i % 4 == 1 ? QStringLiteral("ZZ") + k + QStringLiteral("^solo^doc")
                                    : i % 2      ? QStringLiteral("ID") + k + QStringLiteral("^doc1^name1")
                                                 : QStringLiteral("NEWDR") + k + QStringLiteral("^kildare^james");
            // Odd files refer from a new provider RF{k}; even ones from ID{k}, which Seed gave to
            // both a staff member and a contact.
            const QString referring = i % 2 ? QStringLiteral("RF") + k + QStringLiteral("^referrer") + k + QStringLiteral("^ann")
                                            : QStringLiteral("ID") + k + QStringLiteral("^x^y");
            // Odd files send a new facility FAC{k}, a guarantor ID and a known insurer. Even files
            // send facility ID3, no guarantor ID and a new insurer.
            files << File({Msh(QStringLiteral("C") + k), Evn(), Pid(patient),
                           Pv1With(i % 2 ? QStringLiteral("FAC") + k : QStringLiteral("ID3"), rendering, referring),
                           Ft1(QStringLiteral("9000") + k, QStringLiteral("20240105"), QStringLiteral("1"),
                               QStringLiteral("M") + k + QStringLiteral("~NEWDX") + k),
                           Pr1(QStringLiteral("NEWPR") + k, QStringLiteral("20240105")), Dg1(QStringLiteral("M77")),
                           Gt1(i % 2 ? QStringLiteral("G") + k : QString(), QStringLiteral("keeper") + k + QStringLiteral("^gina")),
                           In1(i % 2 ? QStringLiteral("INS") + k : QStringLiteral("NEWINS") + k,
                               i % 2 ? QStringLiteral("insurer") + k : QStringLiteral("mutual ") + k, QString(),
                               QStringLiteral("spouse") + k + QStringLiteral("^sam"))});
        }
        return files;
    }

private slots:
    // SetUp is given the test function's name.
    void init() { fx.SetUp(QString::fromLatin1(QTest::currentTestFunction())); }
    void cleanup()
    {
        // Resets every setting the test put on the data login's role in this database, including
        // the auto_explain ones, before the fixture is torn down.
        fx.server->Exec(QStringLiteral("postgres"), QStringLiteral("ALTER ROLE \"%1\" IN DATABASE \"%2\" RESET ALL")
                                                        .arg(TevixDataService().SessionSettings().RemoteUser, fx.alias));
        fx.TearDown();
    }

    // Every statement the import's session runs, as the server ran it: none
    // reads a large table whole (a sequential scan, or more than a thousand
    // of its rows).
    void noStatementReadsALargeTable()
    {
        // Seeding happens before the messages are queued, and the plan log is enabled only later.
        // That keeps seeding and queuing out of the log.
        Seed();
        fx.SetOption(QStringLiteral("Allow Data Edit"), true);
        QList<qint64> numbers;
        for (const QByteArray &file : Files())
            numbers << fx.AddMessage(file);
        const QString role = TevixDataService().SessionSettings().RemoteUser;
        const QString setting = QStringLiteral("ALTER ROLE \"%1\" IN DATABASE \"%2\" SET ").arg(role, fx.alias);
        // Each new session of the data login in this database loads auto_explain. Sessions already
        // open do not.
        fx.server->Exec(QStringLiteral("postgres"), setting + QStringLiteral("session_preload_libraries = 'auto_explain'"));
        // A minimum duration of 0 logs the plan of every statement, however fast.
        fx.server->Exec(QStringLiteral("postgres"), setting + QStringLiteral("auto_explain.log_min_duration = 0"));
        // JSON is the format PlansInLog parses.
        fx.server->Exec(QStringLiteral("postgres"), setting + QStringLiteral("auto_explain.log_format = 'json'"));
        // ANALYZE puts the actual row and loop counts in the plan, and CollectFullScans needs
        // them.
        fx.server->Exec(QStringLiteral("postgres"), setting + QStringLiteral("auto_explain.log_analyze = on"));
        // Timing off keeps the overhead down. Row counts are still logged.
        fx.server->Exec(QStringLiteral("postgres"), setting + QStringLiteral("auto_explain.log_timing = off"));
        // Closing the session makes the import open a new one, which is the only way it picks up
        // the role settings above.
        TevixDataService().CloseDBSession(); // the settings reach new sessions
        const QString log = fx.server->Folder() + QStringLiteral("/postgres.log");
        // The log's current size marks where this run's plans begin.
        const qint64 start = QFileInfo(log).size();
        fx.Run();

        // Every message must have been imported without error; otherwise the message's log is
        // shown.
        for (qint64 n : numbers) {
            const auto row = fx.Message(n);
            QVERIFY2(!row.error, qPrintable(row.log));
        }
        // One encounter per file by the import's user proves the files were really processed, not
        // skipped.
        QCOMPARE(fx.Count(QStringLiteral("encounter"), QStringLiteral("\"User Code\" = 'HL7IMPORT'")), numbers.size());
        const QList<Plan> plans = PlansInLog(log, start);
        // Fewer than about a hundred plans would mean auto_explain was not active in the import's
        // session. An empty list would then pass the check with nothing checked.
        QVERIFY2(plans.size() > 100, qPrintable(QString::number(plans.size())));
        QStringList scans;
        for (const Plan &plan : plans) {
            // Column lists are long: the table and the conditions tell the statement.
            const QString query = plan.query.size() > 400 ? plan.query.left(60) + QStringLiteral(" ... ") + plan.query.right(300)
                                                          : plan.query;
            if (plan.fullScans.isEmpty())
                continue;
            scans << plan.fullScans.join(u',') + QStringLiteral(": ") + query;
        }
        // The same statement run for each of the eight messages is reported once.
        scans.removeDuplicates();
        QVERIFY2(scans.isEmpty(), qPrintable(scans.join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TestSearchPlans)
#include "tst_searchplans.moc"
