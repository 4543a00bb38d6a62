// Import speed: whole DFT^P03 files for one partner into a practice database
// of realistic size (thousands of patients, tens of thousands of encounters)
// on the stand-in PostgreSQL server over loopback.
//
// "first": every file brings a new patient; "steady": the patients and codes
// are known. Statements per message are counted once per case by the cursor
// layer, for the practice and the link connection apart. The stand-in runs
// with fsync off; the "_sync" cases make synchronous_commit the practice
// database's default too (the import's connection asks for it either way).
// The "_txid" cases note each commit by the practice transaction's ID, as the
// earlier version did, against the marks the import writes now. The "Sized"
// cases compare an empty practice with one of 100,000 patients.

#include "ImportMessages.h"
#include "import_partner.h"
#include "PracticeTestServer.h"

#include "core/TevixPaths.h"
#include "data/CreateHL7Data.h"
#include "data/TevixDataServices.h"
#include "data/dmHL7Server.h"
#include "processing/ProcessHL7Messages.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace importmsg;

namespace {

constexpr int kPatients = 5000;
constexpr int kEncounters = 30000;
constexpr int kFilesPerRun = 40;

// A guarantor and a policy whose insured party has no ID (a spouse): the
// import finds both by name.
QString Gt1(const QString &id, const QString &name)
{
    return Seg(QStringLiteral("GT1"), {{1, QStringLiteral("1")}, {2, id}, {3, name},
                                       {5, QStringLiteral("1 elm st^^springfield^IL^62701")}, {30, QStringLiteral("M")}});
}
QString In1(const QString &companyId, const QString &insuredName)
{
    return Seg(QStringLiteral("IN1"), {{1, QStringLiteral("1")}, {3, companyId}, {4, QStringLiteral("blue cross")},
                                       {5, QStringLiteral("PO Box 1")}, {8, QStringLiteral("GRP1")}, {16, insuredName},
                                       {17, QStringLiteral("SPO")}, {36, QStringLiteral("SUB1")}});
}

struct World {
    PracticeTestServer *server = nullptr;
    QString alias;
    QTemporaryDir dir;
    std::unique_ptr<TDataServicesHL7> link;
    int nextNew = 0;
    int nextControl = 0;
    // Patients and as many insured parties seeded; -1: the mixed practice.
    int sized = -1;

    explicit World(int sizedPatients = -1)
        : sized(sizedPatients)
    {
        server = &PracticeTestServer::Instance();
        alias = server->CreatePracticeDatabase();
        TevixDataService().SetSessionSettings(server->SessionSettings());
        if (sized < 0)
            Seed();
        else
            SeedSized();
        link = OpenLinkWithSamplePartner(dir.path(), alias);
    }

    // The procedure and diagnosis codes the messages bill.
    void SeedCodes()
    {
        server->Exec(alias, QStringLiteral(
            "INSERT INTO procedure (\"Code\", \"HL7 ID\", \"Billing Procedure Code\", \"Price\", \"Sales Tax\", \"Type\") "
            "SELECT 'C' || g, '97' || lpad(g::text, 3, '0'), 'C' || g, 10 + g, 0.0825, 'Service' FROM generate_series(1, 300) g"));
        server->Exec(alias, QStringLiteral(
            "INSERT INTO diagnosis (\"Code\", \"HL7 ID\") SELECT 'D' || g, 'M' || g FROM generate_series(1, 500) g"));
    }

    // Codes and one insurance company, then sized patients and as many insured
    // parties (one statement), names spread as a practice's are.
    void SeedSized()
    {
        SeedCodes();
        server->Exec(alias, QStringLiteral(
            "INSERT INTO insurance (\"Code\", \"HL7 ID\", \"Name\", \"Street 1\") VALUES ('BLUEC', 'BC-1', 'Blue Cross', 'PO Box 1')"));
        if (sized > 0) {
            server->Exec(alias, QStringLiteral(
                "INSERT INTO patient (\"Code\", \"HL7 ID\", \"Is Patient\", \"Last Name\", \"First Name\", \"Middle Name\", "
                "\"Birth Date\", \"Head of Household\", \"Provider\", \"Policy 1 Collect Coinsurance\") "
                "SELECT 'P' || g, CASE WHEN g <= %1 THEN 'MRN' || g END, g <= %1, 'Last' || (g % 20000), 'First' || (g % 700), "
                "'M', DATE '1930-01-01' + g % 30000, 'P' || g, 'DR1', true FROM generate_series(1, 2 * %1) g").arg(sized));
        }
        server->Exec(alias, QStringLiteral("ANALYZE"));
    }

    void Seed()
    {
        server->Exec(alias, QStringLiteral(
            "INSERT INTO patient (\"Code\", \"HL7 ID\", \"Last Name\", \"First Name\", \"Birth Date\", \"Head of Household\", "
            "\"Primary Phone\", \"Patient Since\", \"Provider\", \"Policy 1 Collect Coinsurance\") "
            "SELECT 'P' || g, 'MRN' || g, 'Last' || (g % 700), 'First' || (g % 300), DATE '1950-01-01' + g, 'P' || g, "
            "'(555) 000-' || lpad((g % 10000)::text, 4, '0'), DATE '2020-01-01', 'DR1', true "
            "FROM generate_series(1, %1) g").arg(kPatients));
        server->Exec(alias, QStringLiteral(
            "INSERT INTO patientphone (\"Patient Code\", \"Phone\", \"Type\") "
            "SELECT 'P' || g, '(555) 000-' || lpad((g % 10000)::text, 4, '0'), 'Home' FROM generate_series(1, %1) g").arg(kPatients));
        SeedCodes();
        server->Exec(alias, QStringLiteral(
            "INSERT INTO encounter (\"Patient Code\", \"Last Name\", \"Date of Service\", \"Total Charges\") "
            "SELECT 'P' || (g % %1 + 1), 'Last', DATE '2021-01-01' + (g % 900), 100 FROM generate_series(1, %2) g")
                                .arg(kPatients).arg(kEncounters));
        server->Exec(alias, QStringLiteral(
            "INSERT INTO encounteritems (\"Encounter Number\", \"Line Order\", \"Lookup Code\", \"Price\") "
            "SELECT g % %1 + 1, g % 3 + 1, 'C' || (g % 300 + 1), 20 FROM generate_series(1, %2) g").arg(kEncounters).arg(kEncounters * 3));
        server->Exec(alias, QStringLiteral("ANALYZE"));
    }

    QByteArray File(bool known)
    {
        if (sized >= 0)
            return SizedFile();
        Person p;
        if (known) {
            const int g = (nextControl * 37) % kPatients + 1;
            p = {QStringLiteral("MRN%1").arg(g), QStringLiteral("last%1").arg(g % 700), QStringLiteral("first%1").arg(g % 300),
                 QString(), QDate(1950, 1, 1).addDays(g).toString(QStringLiteral("yyyyMMdd")), QStringLiteral("555"),
                 QStringLiteral("000%1").arg(g % 10000, 4, 10, QLatin1Char('0'))};
        } else {
            const int n = ++nextNew;
            p = {QStringLiteral("NEW%1").arg(n), QStringLiteral("newcomer%1").arg(n % 50), QStringLiteral("pat%1").arg(n),
                 QStringLiteral("q"), QStringLiteral("19700101"), QStringLiteral("555"), QStringLiteral("77%1").arg(n % 100000, 5, 10, QLatin1Char('0'))};
        }
        const int c = ++nextControl;
        auto code = [c](int k) { return QStringLiteral("97%1").arg((c * 7 + k * 13) % 300 + 1, 3, 10, QLatin1Char('0')); };
        auto dx = [c](int k) { return QStringLiteral("M%1").arg((c * 11 + k * 5) % 500 + 1); };
        return importmsg::File({Msh(QStringLiteral("CTRL%1").arg(c)), Evn(), Pid(p), Pv1(),
                                Ft1(code(0), QStringLiteral("20240105"), QStringLiteral("1"), dx(0) + u'~' + dx(1)),
                                Ft1(code(1), QStringLiteral("20240105"), QStringLiteral("2"), dx(1)),
                                Ft1(code(2), QStringLiteral("20240106"), QStringLiteral("1"), dx(2) + u'~' + dx(0)),
                                Dg1(dx(3))});
    }

    // A new patient with a new guarantor and an insured spouse, each found
    // by no ID and so searched by name, and a known insurance company.
    QByteArray SizedFile()
    {
        const int n = ++nextNew;
        const int c = ++nextControl;
        const Person p{QStringLiteral("NEW%1").arg(n), QStringLiteral("newcomer%1").arg(n % 50), QStringLiteral("pat%1").arg(n),
                       QStringLiteral("q"), QStringLiteral("19700101"), QStringLiteral("555"),
                       QStringLiteral("77%1").arg(n % 100000, 5, 10, QLatin1Char('0'))};
        auto code = [c](int k) { return QStringLiteral("97%1").arg((c * 7 + k * 13) % 300 + 1, 3, 10, QLatin1Char('0')); };
        auto dx = [c](int k) { return QStringLiteral("M%1").arg((c * 11 + k * 5) % 500 + 1); };
        return importmsg::File({Msh(QStringLiteral("CTRL%1").arg(c)), Evn(), Pid(p), Pv1(),
                                Ft1(code(0), QStringLiteral("20240105"), QStringLiteral("1"), dx(0) + u'~' + dx(1)),
                                Ft1(code(1), QStringLiteral("20240105"), QStringLiteral("2"), dx(1)), Dg1(dx(3)),
                                Gt1(QStringLiteral("G%1").arg(n), QStringLiteral("keeper%1^gina").arg(n % 97)),
                                In1(QStringLiteral("BC-1"), QStringLiteral("spouse%1^sam").arg(n))});
    }

    void AddFiles(int count, bool known)
    {
        TTable t(link->HL7Database(), QStringLiteral("Messages"), QStringLiteral("By Number"));
        t.Open();
        link->HL7Database().StartTransaction();
        for (int i = 0; i < count; ++i) {
            t.Append();
            t.FieldByName(QStringLiteral("Partner Code")).SetAsString(QStringLiteral("SUM"));
            t.FieldByName(QStringLiteral("Direction")).SetAsString(QStringLiteral("Incoming"));
            t.FieldByName(QStringLiteral("Status")).SetAsString(QStringLiteral("Received"));
            t.FieldByName(QStringLiteral("Date Created")).SetAsDateTime(45296 + nextControl / 1000.0);
            t.FieldByName(QStringLiteral("Message")).SetAsBytes(File(known));
            t.Post();
        }
        link->HL7Database().Commit();
    }

    void Run()
    {
        TTable &p = link->tblPartner;
        p.FindKey({QStringLiteral("SUM")});
        ProcessPartnerMessages(p, nullptr);
    }

    // Statements each connection sends per message during one run of count
    // files, counted by the cursor layer (the server clock included).
    struct Statements {
        double practice = 0;
        double link = 0;
    };
    Statements StatementsPerMessage(int count, bool known)
    {
        AddFiles(count, known);
        TDatabase &practice = TevixDataService().DataConnection();
        TDatabase &linkDb = link->HL7Database();
        const qint64 practiceBefore = practice.StatementCount();
        const qint64 linkBefore = linkDb.StatementCount();
        // For a look at what the import sends: TEVIX_BENCH_STATEMENTS=<file>
        // gets the server's log of the run.
        const QString keep = qEnvironmentVariable("TEVIX_BENCH_STATEMENTS");
        const QString role = TevixDataService().SessionSettings().RemoteUser;
        const QString log = server->Folder() + QStringLiteral("/postgres.log");
        const qint64 logStart = QFileInfo(log).size();
        if (!keep.isEmpty()) {
            server->Exec(QStringLiteral("postgres"), QStringLiteral("ALTER ROLE \"%1\" SET log_statement = 'all'").arg(role));
            TevixDataService().CloseDBSession(); // the setting reaches new sessions
        }
        Run();
        if (!keep.isEmpty()) {
            server->Exec(QStringLiteral("postgres"), QStringLiteral("ALTER ROLE \"%1\" RESET log_statement").arg(role));
            QFile in(log);
            QFile out(keep);
            if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::Append)) {
                in.seek(logStart);
                out.write(in.readAll());
            }
        }
        return {double(practice.StatementCount() - practiceBefore) / count,
                double(linkDb.StatementCount() - linkBefore) / count};
    }
};

// One world at a time: the import reads the first link data module made.
std::unique_ptr<World> g_world;

World &TheWorld(int sized = -1)
{
    if (!g_world || g_world->sized != sized) {
        g_world.reset();
        g_world = std::make_unique<World>(sized);
    }
    return *g_world;
}

// Runs of kFilesPerRun files, only the import timed.
void TimeRuns(benchmark::State &state, World &w, bool known)
{
    int messages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.AddFiles(kFilesPerRun, known);
        state.ResumeTiming();
        w.Run();
        messages += kFilesPerRun;
    }
    state.counters["msg/s"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(messages);
}

void BM_Import(benchmark::State &state, bool known, bool synchronous, bool byTransactionId = false)
{
    World &w = TheWorld();
    SetImportJournalByTransactionId(byTransactionId);
    w.server->Exec(QStringLiteral("postgres"), QStringLiteral("ALTER DATABASE \"%1\" SET synchronous_commit = %2")
                                                   .arg(w.alias, synchronous ? QStringLiteral("on") : QStringLiteral("off")));
    if (known) {
        w.AddFiles(kFilesPerRun, false); // warm the caches of the server
        w.Run();
    }
    const World::Statements statements = w.StatementsPerMessage(kFilesPerRun, known);
    state.counters["statements/msg"] = statements.practice;
    state.counters["link statements/msg"] = statements.link;
    TimeRuns(state, w, known);
    SetImportJournalByTransactionId(false);
}

// New patients, guarantors and insured parties (each searched by name) into
// an empty practice and into one of 100,000 patients and as many insured
// parties: the searches must not grow with the practice.
void BM_ImportSized(benchmark::State &state, int patients)
{
    World &w = TheWorld(patients);
    w.server->Exec(QStringLiteral("postgres"),
                   QStringLiteral("ALTER DATABASE \"%1\" SET synchronous_commit = off").arg(w.alias));
    w.AddFiles(kFilesPerRun, false); // warm the caches of the server
    w.Run();
    const World::Statements statements = w.StatementsPerMessage(kFilesPerRun, false);
    state.counters["statements/msg"] = statements.practice;
    TimeRuns(state, w, false);
}

} // namespace

BENCHMARK_CAPTURE(BM_ImportSized, patients_0, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ImportSized, patients_100000, 100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Import, first, false, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Import, first_sync, false, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Import, steady, true, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Import, steady_sync, true, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Import, steady_txid, true, false, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Import, steady_sync_txid, true, true, true)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    return RunImportBenchmarks(argc, argv, [] { g_world.reset(); });
}
