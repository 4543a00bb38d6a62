#include "processing/ProcessHL7Messages.h"
#include "processing/RecordKeys.h"

#include "core/Convert.h"
#include "core/TevixException.h"
#include "data/BlobReader.h"
#include "data/PracticeFields.h"
#include "data/StatementDeadline.h"
#include "data/TevixDataServices.h"
#include "data/dmHL7Server.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>

#include <new>

namespace P = PracticeSchema;

namespace {

QStringList g_runLog;
IImportHook *g_importHook = nullptr;
QHash<QString, TSegmentHandler> g_handlerOverrides;

const QString kUnitSavepoint = QStringLiteral("tevix_message");

// A file's result waits here, in the link database, while its practice
// transaction commits: a pass that dies between the two commits leaves the row
// "Received" and this entry, and the next run looks for that transaction's
// mark (below) instead of importing the file a second time.
const QString kJournal = QStringLiteral("ImportJournal");

// Each practice transaction of an import writes a mark (this link database's
// ID, the stored file, the import and the step's first message) into a small
// table of the link's own in the practice database, under a key that takes
// it once; the journal entry names the mark, and a later run looks for it.
// The transaction's ID would not do: one that never reached the server's disk
// is handed out again after a crash, and another session's commit under it
// would read as ours.

// A mark already there: the transaction that wrote it did these messages.
class EImportMarkTaken : public Exception {
public:
    using Exception::Exception;
};

// A file of many messages commits its practice rows in steps of at most this
// many messages or this long, each step noted in the journal, so no
// transaction grows with the file and a stopped pass resumes after the last
// step that committed.
constexpr int kStepMessages = 200;
constexpr qint64 kStepMs = 5000;
int g_stepMessages = kStepMessages;
bool g_byTransactionId = false;

// Stored files are read in pieces of this size (tests lower it).
constexpr qint64 kPiece = 1 << 20;
qint64 g_piece = kPiece;

const QByteArrayView kUtf8Mark("\xEF\xBB\xBF");

// Blanks and byte-order marks before a file's first segment (Windows editors
// write a mark). Read on over piece edges, so a mark cut by one is read whole.
struct TLead {
    qint64 length = 0;
    bool mark = false; // a byte-order mark: the file is UTF-8
};

TLead MeasureLead(TBlobReader &file)
{
    TLead lead;
    const qint64 chunk = std::min<qint64>(g_piece, 4096); // a lead is mostly a few bytes
    while (lead.length < file.Size()) {
        const QByteArray piece = file.Read(lead.length, chunk);
        const qsizetype n = MessageLeadLength(piece, &lead.mark);
        lead.length += n;
        if (piece.isEmpty())
            break;
        if (n == piece.size())
            continue;
        // What stopped the lead may be a mark that the piece's end cut: read
        // again from its start.
        const QByteArrayView rest = QByteArrayView(piece).sliced(n);
        if (n > 0 && rest.size() < kUtf8Mark.size() && kUtf8Mark.startsWith(rest)
            && lead.length + rest.size() < file.Size())
            continue;
        break;
    }
    return lead;
}

// What one look over a stored file tells before its import.
struct TFileScan {
    bool nul = false;     // a NUL byte anywhere
    bool header = false;  // a segment line that begins with MSH
    qint64 bodyStart = 0; // after the lead
    bool mark = false;    // the lead holds a byte-order mark
    bool empty = true;    // nothing but the lead
};

TFileScan ScanStoredFile(TBlobReader *file)
{
    TFileScan scan;
    scan.header = true; // nothing to import is not a failure
    if (!file)
        return scan;
    const TLead lead = MeasureLead(*file);
    scan.bodyStart = lead.length;
    scan.mark = lead.mark;
    scan.empty = scan.bodyStart >= file->Size();
    scan.header = scan.empty || file->Read(scan.bodyStart, 3) == "MSH";
    QByteArray tail; // the last bytes of the previous piece: a line start may straddle two
    for (qint64 offset = 0; offset < file->Size(); offset += g_piece) {
        const QByteArray piece = file->Read(offset, g_piece);
        scan.nul = scan.nul || piece.contains('\0');
        if (!scan.header) {
            const QByteArray joined = tail + piece;
            scan.header = joined.contains("\rMSH") || joined.contains("\nMSH");
            tail = piece.right(3);
        }
    }
    return scan;
}

// The messages of a stored file, one at a time: a part runs from a line that
// begins with MSH to the next such line; lines before the first MSH are a part
// of their own. The file is read a piece at a time and only the current
// message is ever parsed, so memory follows the largest message, not the file.
// The reader also follows what the file declares of its characters: a
// byte-order mark in its lead, and each message's MSH-18, also of the parts an
// earlier pass stored and that are passed over now.
class TMessageReader {
public:
    // mark: the file's lead holds a byte-order mark.
    TMessageReader(TBlobReader &file, qint64 start, bool mark) : m_file(file), m_pos(start)
    {
        m_decoding.SetByteOrderMark(mark);
    }
    // The part stays valid until the next call of Next or Release.
    bool Next(QByteArrayView &part)
    {
        if (m_off >= m_buf.size() && !Fill())
            return false;
        qsizetype searched = 1; // after m_off, where no later part can start
        for (;;) {
            const qsizetype at = NextMessageStart(m_buf, m_off + searched);
            if (at >= 0) {
                part = QByteArrayView(m_buf).sliced(m_off, at - m_off);
                m_off = at;
                break;
            }
            searched = std::max<qsizetype>(1, m_buf.size() - m_off - 2);
            if (!Fill()) {
                part = QByteArrayView(m_buf).sliced(m_off);
                m_off = m_buf.size();
                break;
            }
        }
        if (part.startsWith("MSH")) {
            const qsizetype cr = part.indexOf('\r');
            const qsizetype lf = part.indexOf('\n');
            const qsizetype end = cr < 0 ? lf : (lf < 0 ? cr : std::min(cr, lf));
            m_decoding.AtHeader(QByteArrayView(part).first(end < 0 ? part.size() : end));
        }
        return true;
    }
    // How the part last given is read.
    THL7TextDecoding &Decoding() { return m_decoding; }
    // The part last given is read: a large one need not be held while its
    // message is imported.
    void Release()
    {
        if (m_off < g_piece)
            return; // small: dropped by the next fill
        m_buf = m_buf.sliced(m_off);
        m_off = 0;
    }

private:
    bool Fill()
    {
        if (m_pos >= m_file.Size())
            return false;
        m_buf.remove(0, m_off); // the parts already given out
        m_off = 0;
        const QByteArray piece = m_file.Read(m_pos, g_piece);
        m_pos += piece.size();
        m_buf += piece;
        return !piece.isEmpty();
    }

    TBlobReader &m_file;
    qint64 m_pos;
    QByteArray m_buf;
    qsizetype m_off = 0;
    THL7TextDecoding m_decoding;
};

QString JoinLog(const QStringList &lines)
{
    QString log;
    for (const QString &line : lines)
        log += line + QStringLiteral("\r\n");
    return log;
}

} // namespace

QStringList &ImportRunLog()
{
    return g_runLog;
}

void SetSegmentHandlerOverride(const QString &segmentID, TSegmentHandler handler)
{
    if (handler)
        g_handlerOverrides.insert(segmentID, std::move(handler));
    else
        g_handlerOverrides.remove(segmentID);
}

TImportFailure SortImportFailure(const std::exception &e)
{
    // A message too large to hold is its own file's fault, not the pass's.
    if (dynamic_cast<const EConvertError *>(&e) || dynamic_cast<const EMessageRefused *>(&e)
        || dynamic_cast<const EMessageTooLarge *>(&e) || dynamic_cast<const std::bad_alloc *>(&e))
        return TImportFailure::Message;
    if (const auto *db = dynamic_cast<const EDatabaseError *>(&e)) {
        switch (db->kind()) {
        case EDatabaseError::Kind::RecordLocked:
        case EDatabaseError::Kind::RecordChanged:
        case EDatabaseError::Kind::KeyViolation:
        case EDatabaseError::Kind::DataException: // a value the server refuses: this file's fault
            return TImportFailure::Message;
        default: // a lost connection and every other engine fault end the pass
            return TImportFailure::Pass;
        }
    }
    if (const auto *ex = dynamic_cast<const Exception *>(&e)) {
        if (ex->message() == QLatin1String("Money amount out of range"))
            return TImportFailure::Message;
    }
    return TImportFailure::Pass;
}

bool ProcessPartnerMessages(TTable &partner, IImportProgress *progress)
{
    TProcessHL7Messages form(partner, progress);
    form.Run();
    return !form.RunFailed();
}

// ---------------------------------------------------------------------------

TProcessHL7Messages::TProcessHL7Messages(TTable &partner, IImportProgress *progress)
    : FHL7Partner(partner), m_progress(progress)
{
    // The run-wide list holds this run's lines only: the server runs for months.
    g_runLog.clear();
    if (m_progress)
        m_progress->SetCaption(QString());
    FAllowDataEdit = DataServicesHL7->GetAppOptionBoolean(LinkOption::AllowDataEdit, false);
    FNoACK = DataServicesHL7->GetAppOptionBoolean(LinkOption::NoACK, false);

    m_handlers.insert(QStringLiteral("PID"), [](TProcessHL7Messages &f, const THL7SegmentData &s) { f.ImportPatient(s); });
    m_handlers.insert(QStringLiteral("DG1"),
                      [](TProcessHL7Messages &f, const THL7SegmentData &s) { f.ImportDiagnosis(&s, QString()); });
    m_handlers.insert(QStringLiteral("PR1"), [](TProcessHL7Messages &f, const THL7SegmentData &s) { f.ImportProcedure(s); });
    m_handlers.insert(QStringLiteral("FT1"), [](TProcessHL7Messages &f, const THL7SegmentData &s) { f.ImportCharge(s); });
    m_handlers.insert(QStringLiteral("GT1"), [](TProcessHL7Messages &f, const THL7SegmentData &s) { f.ImportGuarantor(s); });
    m_handlers.insert(QStringLiteral("IN1"), [](TProcessHL7Messages &f, const THL7SegmentData &s) { f.ImportPolicy(s); });
    m_handlers.insert(QStringLiteral("PV1"), [](TProcessHL7Messages &f, const THL7SegmentData &s) {
        // All four run, also after one of them failed the message.
        f.ImportRenderingProvider(s);
        f.ImportReferringProvider(s);
        f.ImportVisitCustomFields(s);
        f.ImportServiceFacility(s);
    });
    m_handlers.insert(QStringLiteral("ACC"), [](TProcessHL7Messages &f, const THL7SegmentData &s) { f.ImportAccident(s); });
}

TProcessHL7Messages::~TProcessHL7Messages() = default;

void TProcessHL7Messages::LogLine(const QString &text)
{
    if (m_progress)
        m_progress->SetCaption(text);
    g_runLog.append(text);
    FProcessLog.append(text);
}

TDateTime TProcessHL7Messages::ServerNow()
{
    if (!m_haveStamp) {
        m_stamp = TevixDataService().GetServerDateTime();
        m_haveStamp = true;
    }
    return m_stamp;
}

void TProcessHL7Messages::Run()
{
    m_runFailed = false;
    ProcessPartner();
    DataServicesHL7->AddToLog(QStringLiteral("    Messages Processed: %1").arg(FProcessedCount), 0);
    DataServicesHL7->AddToLog(QStringLiteral("    Message Errors: %1").arg(FErrorCount), 0);
}

bool TProcessHL7Messages::SelectReceivedMessages()
{
    FMessageList.clear();
    TQuery qry(DataServicesHL7->HL7Database());
    qry.AddSQL(QStringLiteral("SELECT \"Number\" FROM Messages"));
    qry.AddSQL(QStringLiteral("WHERE \"Partner Code\" = ?"));
    qry.AddSQL(QStringLiteral("AND (\"Status\" = 'Received') AND (\"Direction\" = 'Incoming')"));
    qry.AddSQL(QStringLiteral("ORDER BY \"Date Created\", \"Number\""));
    qry.AddBindValue(FPartnerCode);
    qry.Open();
    for (qry.First(); !qry.Eof(); qry.Next())
        FMessageList.append(qry.Fields(0).AsLargeInt());
    qry.Close();
    return !FMessageList.isEmpty();
}

void TProcessHL7Messages::ProcessPartner()
{
    FPartnerCode = FHL7Partner.FieldByName(QStringLiteral("Code")).AsString();
    FPartnerName = FHL7Partner.FieldByName(QStringLiteral("Name")).AsString();
    m_definitionBytes = FHL7Partner.FieldByName(QStringLiteral("Message Definition")).AsBytes();
    if (m_definitionBytes.size() < 1)
        return;
    if (!SelectReceivedMessages())
        return;

    // The definition is deciphered once for the run; each stored file only
    // replaces the document's data.
    try {
        FDocument = std::make_unique<THL7MessageList>();
        QBuffer buffer(&m_definitionBytes);
        buffer.open(QIODevice::ReadOnly);
        FDocument->LoadDefFromStream(buffer);
    } catch (const std::exception &e) {
        FDocument.reset();
        const QString text = QStringLiteral("The message definition of %1 cannot be read: %2")
                                 .arg(FPartnerCode, QString::fromUtf8(e.what()));
        g_runLog.append(text);
        DataServicesHL7->AddToLog(text, 0);
        m_runFailed = true;
        return;
    }
    FIsWebPTDef = UpperCaseAZ(FDocument->DefinitionName).contains(QLatin1String("WEBPT"));

    auto &dm = TevixDataService();
    const QString alias = FHL7Partner.FieldByName(QStringLiteral("Data Name")).AsString();
    try {
        // A box that waited for its answer would hold every partner's pass.
        if (!dm.OpenDataConnection(alias, false)) {
            // The partner's files wait for its practice database; the log
            // keeps what the box said once the box is closed.
            const QString text = QStringLiteral("Import of partner %1: no data is found for \"%2\"; its messages wait.")
                                     .arg(FPartnerCode, alias);
            g_runLog.append(text);
            DataServicesHL7->AddToLog(text, 0);
            m_runFailed = true;
            return;
        }
    } catch (const std::exception &e) {
        throw Exception(QStringLiteral("Import of partner %1: %2").arg(FPartnerCode, QString::fromUtf8(e.what())));
    }
    OpenTables();
    PrepareImportMarks();
    FDefaultEncounterTemplate = dm.GetAppOptionString(QStringLiteral("Default Encounter Template"));
    if (FDefaultEncounterTemplate.isEmpty())
        FDefaultEncounterTemplate = QStringLiteral("All Fields");

    for (qint64 number : std::as_const(FMessageList))
        ImportMessage(number);

    if (FProcessedCount > 0)
        dm.SendNetworkTableUpdate(QStringLiteral("datareview"), QString());
    dm.CloseDBSession();
}

void TProcessHL7Messages::OpenTables()
{
    TDatabase &db = TevixDataService().DataConnection();
    auto make = [&db](const QString &table, const QString &index) {
        auto t = std::make_unique<TTable>(db, table, index);
        t->Open();
        return t;
    };
    const QString byHL7 = QStringLiteral("By HL7 ID");
    const QString byCode = QStringLiteral("By Code");
    const QString byPhone = QStringLiteral("By Phone");
    const QString byNumber = QStringLiteral("By Number");
    tblPatient = make(P::Patient::TableName, byHL7);
    tblPatientSearch = make(P::Patient::TableName, byCode);
    tblPatientPhone = make(P::PatientPhone::TableName, byPhone);
    tblDiagnosis = make(P::Diagnosis::TableName, byHL7);
    tblProcedure = make(P::Procedure::TableName, byHL7);
    tblReferringProvider = make(P::Contact::TableName, byHL7);
    tblReferringProviderSearch = make(P::Contact::TableName, byCode);
    tblRenderingProvider = make(P::Staff::TableName, byHL7);
    tblRenderingProviderSearch = make(P::Staff::TableName, byCode);
    tblGuarantor = make(P::Patient::TableName, byHL7);
    tblInsurance = make(P::Insurance::TableName, byHL7);
    tblInsuranceSearch = make(P::Insurance::TableName, byCode);
    tblInsurancePhone = make(P::InsurancePhone::TableName, byPhone);
    tblInsured = make(P::Patient::TableName, byHL7);
    tblEncounter = make(P::Encounter::TableName, byNumber);
    tblEncounterItem = make(P::EncounterItems::TableName, byNumber);
    tblFlag = make(P::Flag::TableName, byNumber);
    qrySearchByName = std::make_unique<TQuery>(db);
}

QList<TTable *> TProcessHL7Messages::PracticeTables() const
{
    QList<TTable *> all;
    for (const auto *p : {&tblPatient, &tblPatientSearch, &tblPatientPhone, &tblGuarantor, &tblInsured,
                          &tblInsurance, &tblInsuranceSearch, &tblInsurancePhone, &tblRenderingProvider,
                          &tblRenderingProviderSearch, &tblReferringProvider, &tblReferringProviderSearch,
                          &tblDiagnosis, &tblProcedure, &tblEncounter, &tblEncounterItem, &tblFlag}) {
        if (*p)
            all.append(p->get());
    }
    return all;
}

void TProcessHL7Messages::CancelEdits()
{
    for (TTable *t : PracticeTables()) {
        if (t->State() == TDataSetState::Edit || t->State() == TDataSetState::Insert) {
            try {
                t->Cancel();
            } catch (const std::exception &) {
                // The row went with the rollback; the table stays usable.
            }
        }
    }
}

void TProcessHL7Messages::ClearRunCaches()
{
    // Rows a rollback took away must not be answered from memory.
    m_diagnosisCache.clear();
    m_procedureCache.clear();
    m_procedureRows.clear();
    m_billingProviders.clear();
}

void TProcessHL7Messages::BeginMessageUnit(bool atTransactionStart)
{
    // The file's first unit is the transaction itself: undoing it is a
    // rollback and a new transaction, so no savepoint is sent for it.
    if (!atTransactionStart)
        TevixDataService().DataConnection().Savepoint(kUnitSavepoint);
    m_unitOpen = true;
    m_unitFresh = true;
    m_unitIsTransaction = atTransactionStart;
}

void TProcessHL7Messages::EndMessageUnit()
{
    if (!m_unitOpen)
        return;
    m_unitOpen = false;
    const bool savepoint = !m_unitIsTransaction;
    m_unitIsTransaction = false;
    if (savepoint)
        TevixDataService().DataConnection().ReleaseSavepoint(kUnitSavepoint);
}

void TProcessHL7Messages::UndoMessageUnit()
{
    if (!m_unitOpen)
        return;
    TDatabase &db = TevixDataService().DataConnection();
    if (m_unitIsTransaction) {
        m_unitOpen = false;
        m_unitIsTransaction = false;
        db.Rollback();
        BeginPracticeTransaction();
    } else {
        db.RollbackToSavepoint(kUnitSavepoint);
        EndMessageUnit();
    }
}

void TProcessHL7Messages::FinishMessage()
{
    if (!FSkipMessage && FHavePatient) {
        FinishPatient();
        if (!FSkipMessage)
            SaveEncounter();
    } else if (!FSkipMessage && !FEncounter.ProcedureList().empty()) {
        LogLine(ImportText::NoPatientForCharges);
        FSkipMessage = true;
    }
    // Nothing of this message reaches the next one.
    FEncounter.Clear();
    FHavePatient = false;
}

void TProcessHL7Messages::Dispatch(const THL7SegmentData &segment)
{
    const QString &id = segment.SegmentID();
    m_currentSegment = id;
    if (id != QLatin1String("MSH"))
        m_unitFresh = false; // rows may follow: a later header opens a unit of its own
    if (!g_handlerOverrides.isEmpty()) {
        const auto over = g_handlerOverrides.constFind(id);
        if (over != g_handlerOverrides.constEnd()) {
            (*over)(*this, segment);
            return;
        }
    }
    if (id == QLatin1String("MSH")) {
        // A new message of the file: finish the previous one first.
        FinishMessage();
        if (FSkipMessage)
            return;
        // The file's first message uses the unit its transaction just opened.
        if (!m_unitOpen || !m_unitFresh) {
            EndMessageUnit();
            BeginMessageUnit();
        }
        m_unitFresh = false;
        m_deadline.reset();
        m_deadline = TevixDataService().PracticeDeadline();
        // An acknowledgement is never acknowledged: two systems would answer
        // each other for ever.
        if (!segment.FMessageDef || segment.FMessageDef->MessageType() != QLatin1String("ACK"))
            FMessageID = GetElementText(segment, QStringLiteral("MSH-10"));
        return;
    }
    const auto handler = m_handlers.constFind(id);
    if (handler != m_handlers.constEnd())
        (*handler)(*this, segment);
}

void TProcessHL7Messages::ImportSegments()
{
    const auto &segments = FDocument->MessageData()->SegmentDataList;
    if (m_progress)
        m_progress->SetMaximum(segments.Count());
    for (THL7SegmentData *segment : segments) {
        if (FSkipMessage)
            break;
        if (m_progress)
            m_progress->Step();
        Dispatch(*segment);
    }
    m_currentSegment.clear();
}

void TProcessHL7Messages::ImportParts(qint64 number, TBlobReader &file, qint64 start, bool mark)
{
    TMessageReader parts(file, start, mark);
    QByteArrayView part;
    FDocument->KeepRawSegments = false;
    int index = 0;
    int inStep = 0;
    QElapsedTimer step;
    step.start();
    while (!FSkipMessage && parts.Next(part)) {
        if (index++ < m_committedParts)
            continue; // stored by an earlier pass
        if (inStep > 0) {
            // The previous message is finished while its segments still exist,
            // and this one gets a unit of its own before it is even read, so
            // failing to read it takes nothing of the previous one away.
            FinishMessage();
            if (FSkipMessage)
                break;
            if (inStep >= g_stepMessages || step.elapsed() >= kStepMs) {
                CommitStep(number, index - 1);
                inStep = 0;
                step.restart();
            } else {
                EndMessageUnit();
                BeginMessageUnit();
            }
        }
        FDocument->ClearData();
        FDocument->LoadDataFromText(part, &parts.Decoding());
        parts.Release();
        ImportSegments();
        ++inStep;
    }
    m_currentSegment.clear();
    if (!FSkipMessage)
        FinishMessage();
}

void TProcessHL7Messages::BeginPracticeTransaction()
{
    TDatabase &db = TevixDataService().DataConnection();
    // Durable commits come with the connection (synchronous_commit=on).
    db.StartTransaction();
}

QString TProcessHL7Messages::PracticeTransactionId()
{
    QSqlQuery current = TevixDataService().DataConnection().Run(QStringLiteral("SELECT txid_current()::text"));
    const QString transaction = current.next() ? current.value(0).toString() : QString();
    current.finish();
    return transaction;
}

// Once per partner run: this link database's ID, and the practice database's
// table of marks, made when the practice database predates it.
void TProcessHL7Messages::PrepareImportMarks()
{
    if (g_byTransactionId)
        return;
    m_linkId = DataServicesHL7->GetAppOptionString(LinkOption::LinkId);
    if (m_linkId.isEmpty()) {
        m_linkId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        DataServicesHL7->SetAppOptionString(LinkOption::LinkId, m_linkId);
    }
    TDatabase &db = TevixDataService().DataConnection();
    // Asked first: CREATE ... IF NOT EXISTS needs the right to create even
    // when the table is there.
    auto exists = [&db] {
        QSqlQuery found = db.Run(QStringLiteral("SELECT to_regclass('%1') IS NOT NULL").arg(ImportMarkTable));
        const bool there = found.next() && found.value(0).toBool();
        found.finish();
        return there;
    };
    if (exists())
        return;
    try {
        db.Run(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (\"Link ID\" text NOT NULL, \"Message Number\" bigint NOT NULL, "
                              "\"Import ID\" text NOT NULL, \"First Message\" integer NOT NULL, "
                              "\"Written\" timestamp NOT NULL DEFAULT (now() AT TIME ZONE 'UTC'), "
                              "PRIMARY KEY (\"Link ID\", \"Message Number\", \"Import ID\", \"First Message\"))")
                   .arg(ImportMarkTable))
            .finish();
    } catch (const EDatabaseError &e) {
        if (exists()) // another link database made it at the same moment
            return;
        TevixDataService().CloseDBSession();
        throw EDatabaseError(QStringLiteral("Import of partner %1: %2")
                                 .arg(FPartnerCode, ImportText::MarkTableMissing.arg(ImportMarkTable, QString::fromUtf8(e.what()))),
                             e.kind());
    }
}

// One statement in the practice transaction about to commit: its mark (and
// away with this link's marks no journal entry needs any more), or, measured
// against, the transaction's ID for the journal.
QString TProcessHL7Messages::NoteCommit(qint64 number)
{
    if (g_byTransactionId)
        return PracticeTransactionId();
    QStringList keep{m_importId};
    QSqlQuery &pending = DataServicesHL7->HL7Database().RunCached(
        QStringLiteral("SELECT DISTINCT \"Import ID\" FROM %1 WHERE \"Import ID\" IS NOT NULL").arg(kJournal));
    while (pending.next())
        keep << pending.value(0).toString();
    pending.finish();
    keep.removeDuplicates();
    QStringList quoted;
    for (QString id : std::as_const(keep))
        quoted << QLatin1Char('"') + id.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\"")) + QLatin1Char('"');
    const QString keepArray = QLatin1Char('{') + quoted.join(QLatin1Char(',')) + QLatin1Char('}');
    try {
        // Prepared once per connection: one round trip per commit.
        TevixDataService()
            .DataConnection()
            .RunCached(QStringLiteral("WITH pruned AS (DELETE FROM %1 WHERE \"Link ID\" = ? AND \"Import ID\" <> ALL (?::text[])) "
                                "INSERT INTO %1 (\"Link ID\", \"Message Number\", \"Import ID\", \"First Message\") "
                                "VALUES (?, ?, ?, ?)")
                     .arg(ImportMarkTable),
                 {m_linkId, keepArray, m_linkId, number, m_importId, m_committedParts})
            .finish();
    } catch (const EDatabaseError &e) {
        if (e.kind() != EDatabaseError::Kind::KeyViolation)
            throw;
        // The same import of the same messages committed meanwhile: a pass
        // that died during its commit, whose commit the server finished late.
        throw EImportMarkTaken(QStringLiteral("an earlier pass's import of this file reached the practice database after all"));
    }
    return QString();
}

void TProcessHL7Messages::CommitStep(qint64 number, int nextPart)
{
    TDatabase &db = TevixDataService().DataConnection();
    EndMessageUnit();
    WriteJournal(number, NoteCommit(number), false, QByteArray(), nextPart);
    if (g_importHook)
        g_importHook->Reached("step written");
    db.Commit();
    m_committedParts = nextPart;
    m_committedLog = JoinLog(FProcessLog);
    m_committedMessageID = FMessageID;
    BeginPracticeTransaction();
    BeginMessageUnit(true);
}

void TProcessHL7Messages::FailMessage(const std::exception &e, const QString &segmentID)
{
    const QString text = dynamic_cast<const std::bad_alloc *>(&e) ? ImportText::OutOfMemory : QString::fromUtf8(e.what());
    // A line that names its element already says where it comes from.
    const bool named = segmentID.isEmpty() || text.startsWith(segmentID + QLatin1Char('-'));
    // An empty refusal has logged its own lines.
    if (!text.isEmpty())
        LogLine(named ? text : segmentID + QStringLiteral(": ") + text);
    FSkipMessage = true;
}

void TProcessHL7Messages::ImportMessage(qint64 number)
{
    FMessageID.clear();
    FEncounter.Clear();
    FProcessLog.clear();
    FSkipMessage = false;
    FHavePatient = false;
    m_haveStamp = false;
    m_currentSegment.clear();
    m_committedParts = 0;
    m_committedLog.clear();
    m_committedMessageID.clear();
    m_importId.clear();
    m_markedFrom = 0;

    // The bytes are read in pieces, never through a table that would hold the
    // row whole (and write it back whole when the row is stored).
    TDatabase &link = DataServicesHL7->HL7Database();
    qint64 size = 0;
    {
        QSqlQuery q = link.Run(QStringLiteral("SELECT length(\"Message\") FROM Messages WHERE \"Number\" = ?"), {number});
        const bool found = q.next();
        if (found)
            size = q.value(0).toLongLong();
        q.finish();
        if (!found)
            return;
    }
    if (SettleJournal(number))
        return;
    if (m_importId.isEmpty() && !g_byTransactionId)
        m_importId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<TBlobReader> file;
    if (size > 0)
        file = std::make_unique<TBlobReader>(link, QStringLiteral("Messages"), QStringLiteral("Message"), number);
    const TFileScan scan = ScanStoredFile(file.get());

    QByteArray ack;
    bool haveAck = false;
    TDatabase &db = TevixDataService().DataConnection();
    try {
        // No wait on the practice server is unbounded: a silent server cuts the
        // connection and the pass ends with the file still "Received".
        m_deadline = TevixDataService().PracticeDeadline();
        BeginPracticeTransaction();
        try {
            BeginMessageUnit(true);
            FDocument->ClearData();
            if (scan.nul) {
                LogLine(ImportText::NulCharacter);
                FSkipMessage = true;
            } else if (!scan.header) {
                LogLine(ImportText::NoMessageHeader);
                FSkipMessage = true;
            } else if (!scan.empty) {
                ImportParts(number, *file, scan.bodyStart, scan.mark);
            }
            EndMessageUnit();
        } catch (const std::exception &e) {
            if (SortImportFailure(e) != TImportFailure::Message)
                throw;
            // Bad data: undo this message's own rows, keep the earlier ones.
            // A message that ran out of memory lets it go first.
            FDocument->ClearData();
            UndoMessageUnit();
            CancelEdits();
            ClearRunCaches();
            FEncounter.Clear();
            FailMessage(e, m_currentSegment);
        }
        haveAck = !FSkipMessage && BuildAcknowledgement(ack);
        WriteJournal(number, NoteCommit(number), haveAck, ack, -1);
        if (g_importHook)
            g_importHook->Reached("journal written");
        db.Commit();
        m_deadline.reset();
        if (g_importHook)
            g_importHook->Reached("practice committed");
    } catch (const std::exception &e) {
        // A server that stopped answering is cut off by the deadline; the
        // engine then only sees a closed connection, so name the limit here.
        const bool timedOut = m_deadline && m_deadline->Expired();
        const QString reason = timedOut ? ImportText::NoAnswer.arg(m_deadline->Seconds()) : QString::fromUtf8(e.what());
        m_deadline.reset();
        // Nothing of the file stays, so a later pass finds nothing to duplicate.
        m_unitOpen = false;
        m_unitIsTransaction = false;
        FDocument->ClearData();
        try {
            db.Rollback();
        } catch (const std::exception &) {
        }
        CancelEdits();
        ClearRunCaches();
        FEncounter.Clear();
        if (dynamic_cast<const EImportMarkTaken *>(&e)) {
            // The earlier pass's transaction committed after all: its result,
            // still in the journal, is the file's (a step's file goes on at
            // the next pass), and the files after it go on now.
            try {
                FSkipMessage = false;
                FProcessLog.clear();
                SettleJournal(number);
                return;
            } catch (const std::exception &) {
            }
        }
        TevixDataService().CloseDBSession();
        const QString message = QStringLiteral("Import of partner %1 stopped at message %2: %3")
                                    .arg(FPartnerCode)
                                    .arg(number)
                                    .arg(reason);
        if (timedOut)
            throw EDatabaseError(message, EDatabaseError::Kind::ConnectionLost);
        if (const auto *dbe = dynamic_cast<const EDatabaseError *>(&e))
            throw EDatabaseError(message, dbe->kind());
        throw Exception(message);
    }
    StoreResult(number, haveAck, ack);
}

// nextPart -1: the file's result; else the parts before nextPart are stored
// by this transaction and the import goes on.
void TProcessHL7Messages::WriteJournal(qint64 number, const QString &practiceTransaction, bool haveAck,
                                       const QByteArray &ack, int nextPart)
{
    if (practiceTransaction.isEmpty() && m_importId.isEmpty())
        throw Exception(QStringLiteral("The practice server did not name the import's transaction"));
    DataServicesHL7->HL7Database()
        .Run(QStringLiteral("INSERT OR REPLACE INTO %1 (\"Message Number\", \"Practice Transaction\", \"Error\", "
                            "\"Log\", \"Has Ack\", \"Ack\", \"Next Message\", \"Message ID\", "
                            "\"Committed Message\", \"Committed Log\", \"Committed Message ID\", \"Import ID\", "
                            "\"Marked From\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                 .arg(kJournal),
             {number, practiceTransaction.isEmpty() ? QVariant() : QVariant(practiceTransaction), FSkipMessage ? 1 : 0,
              JoinLog(FProcessLog), haveAck ? 1 : 0, ack, nextPart < 0 ? QVariant() : QVariant(nextPart), FMessageID,
              m_committedParts, m_committedLog, m_committedMessageID,
              m_importId.isEmpty() ? QVariant() : QVariant(m_importId), m_markedFrom})
        .finish();
}

namespace {
// What the practice server says of a transaction an entry of the earlier
// version names: "committed", "aborted", "future" (beyond its next one: the
// practice database was restored or made again), "in progress", or empty (too
// old to tell). A pass killed moments ago may still have its session on the
// server, which ends it as soon as it notices the lost connection: wait a
// little for that.
QString EarlierTransactionOutcome(qint64 txid)
{
    QString outcome;
    for (int attempt = 0; attempt < 50; ++attempt) {
        QSqlQuery status = TevixDataService().DataConnection().Run(
            QStringLiteral("SELECT CASE WHEN ?::bigint >= txid_snapshot_xmax(txid_current_snapshot()) THEN 'future' "
                           "ELSE txid_status(?::bigint) END"),
            {txid, txid});
        outcome = status.next() ? status.value(0).toString() : QString();
        status.finish();
        if (outcome != QLatin1String("in progress"))
            break;
        QThread::msleep(100);
    }
    return outcome;
}
} // namespace

// True when the row's file is settled by its journal entry: its stored result
// is finished now (or the file failed with the reason) and it is not imported
// again. Otherwise the import starts after the parts an earlier pass stored.
bool TProcessHL7Messages::SettleJournal(qint64 number)
{
    TDatabase &link = DataServicesHL7->HL7Database();
    QSqlQuery q = link.Run(QStringLiteral("SELECT \"Practice Transaction\", \"Error\", \"Log\", \"Has Ack\", \"Ack\", "
                                          "\"Next Message\", \"Message ID\", \"Committed Message\", "
                                          "\"Committed Log\", \"Committed Message ID\", \"Import ID\", \"Marked From\" "
                                          "FROM %1 WHERE \"Message Number\" = ?")
                               .arg(kJournal),
                           {number});
    if (!q.next())
        return false;
    const QString transaction = q.value(0).toString();
    const bool error = q.value(1).toInt() != 0;
    const QString log = q.value(2).toString();
    const bool haveAck = q.value(3).toInt() != 0;
    const QByteArray ack = q.value(4).toByteArray();
    const bool step = !q.value(5).isNull();
    const int nextPart = q.value(5).toInt();
    const QString messageID = q.value(6).toString();
    const int committedParts = q.value(7).toInt();
    const QString committedLog = q.value(8).toString();
    const QString committedMessageID = q.value(9).toString();
    const QString importId = q.value(10).toString();
    const int markedFrom = q.value(11).toInt();
    q.finish();
    auto splitLog = [](const QString &text) { return text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts); };
    auto resumeAt = [&](int parts, const QString &lines, const QString &id) {
        m_committedParts = parts;
        // An import that goes on from an entry of the earlier version marks
        // only what it stores itself.
        m_markedFrom = importId.isEmpty() ? parts : markedFrom;
        m_committedLog = lines;
        m_committedMessageID = id;
        FProcessLog = splitLog(lines);
        FMessageID = id;
        // A marked entry stays: its import ID must outlive a failure before
        // the next journal write.
        if (parts == 0 && importId.isEmpty())
            link.Run(QStringLiteral("DELETE FROM %1 WHERE \"Message Number\" = ?").arg(kJournal), {number}).finish();
        return false;
    };
    auto committed = [&]() {
        if (step)
            return resumeAt(nextPart, log, messageID);
        FSkipMessage = error;
        FProcessLog = splitLog(log);
        StoreResult(number, haveAck, ack);
        return true;
    };
    auto failFile = [&](const QString &why) {
        FSkipMessage = true;
        FProcessLog = splitLog(committedLog);
        LogLine(why);
        StoreResult(number, false, QByteArray());
        return true;
    };

    if (!importId.isEmpty()) {
        // Only the noted transaction can have written its mark, so the mark
        // answers even after a crash of the practice server took the
        // transaction away and the server handed its ID to another one.
        // The same import goes on, so that a late commit of the noted
        // transaction and its second run collide on the mark.
        m_importId = importId;
        m_markedFrom = markedFrom;
        QSqlQuery mark = TevixDataService().DataConnection().Run(
            QStringLiteral("SELECT count(*) FILTER (WHERE \"First Message\" = ?), count(*) FILTER (WHERE \"First Message\" < ?) "
                           "FROM %1 WHERE \"Link ID\" = ? AND \"Message Number\" = ? AND \"Import ID\" = ?")
                .arg(ImportMarkTable),
            {committedParts, committedParts, m_linkId, number, importId});
        const bool found = mark.next() && mark.value(0).toLongLong() > 0;
        const bool earlierSteps = mark.value(1).toLongLong() > 0;
        mark.finish();
        if (found)
            return committed();
        // Steps the journal counts as stored left marks of their own.
        if (committedParts > markedFrom && !earlierSteps)
            return failFile(ImportText::EarlierStepsMissing);
        return resumeAt(committedParts, committedLog, committedMessageID);
    }

    // An entry of the earlier version names only its practice transaction:
    // the server's word on it is all there is.
    bool number_ok = false;
    const qint64 txid = transaction.toLongLong(&number_ok);
    if (!number_ok || txid <= 0)
        return failFile(ImportText::UnknownEarlierImport.arg(transaction));
    const QString outcome = EarlierTransactionOutcome(txid);
    if (outcome == QLatin1String("committed"))
        return committed();
    if (outcome == QLatin1String("aborted"))
        return resumeAt(committedParts, committedLog, committedMessageID);
    if (outcome == QLatin1String("future")) {
        // Steps stored before it are as uncertain as a restore can make them.
        if (committedParts == 0)
            return resumeAt(0, QString(), QString());
        return failFile(ImportText::UnknownEarlierImport.arg(transaction));
    }
    if (outcome.isEmpty()) // too old for the server to tell
        return failFile(ImportText::UnknownEarlierImport.arg(transaction));
    // Still running in a session the server has not ended yet.
    throw Exception(QStringLiteral("Import of partner %1 stopped at message %2: the practice server cannot yet tell "
                                   "whether its earlier import of the file was stored; it is tried again on the next pass")
                        .arg(FPartnerCode)
                        .arg(number));
}

void TProcessHL7Messages::StoreResult(qint64 number, bool haveAck, const QByteArray &ack)
{
    TDatabase &link = DataServicesHL7->HL7Database();
    link.StartTransaction();
    try {
        QSqlQuery update = link.Run(QStringLiteral("UPDATE Messages SET \"Error\" = ?, \"Status\" = 'Processed', "
                                                   "\"Log\" = ? WHERE \"Number\" = ?"),
                                    {link.Dialect().ToDb(TFieldType::Boolean, FSkipMessage), JoinLog(FProcessLog), number});
        const int changed = update.numRowsAffected();
        update.finish();
        if (changed != 1)
            throw EDatabaseError(QStringLiteral("Message %1 is gone").arg(number), EDatabaseError::Kind::RecordChanged);

        if (haveAck) {
            const TSqlDialect &dialect = link.Dialect();
            QSqlQuery insert = link.Run(
                QStringLiteral("INSERT INTO Messages (\"Partner Code\", \"Direction\", \"Date Created\", \"Status\", "
                               "\"Error\", \"Message\") VALUES (?, 'Outgoing', ?, 'Ready to Send', ?, ?)"),
                {FPartnerCode, dialect.ToDb(TFieldType::DateTime, ServerNow()),
                 dialect.ToDb(TFieldType::Boolean, false), ack});
            const qint64 ackNumber = insert.lastInsertId().toLongLong();
            insert.finish();
            link.Run(QStringLiteral("UPDATE Messages SET \"File Name\" = ? WHERE \"Number\" = ?"),
                     {FPartnerCode + QStringLiteral("-") + QString::number(ackNumber), ackNumber})
                .finish();
        }
        link.Run(QStringLiteral("DELETE FROM %1 WHERE \"Message Number\" = ?").arg(kJournal), {number}).finish();
        link.Commit();
    } catch (...) {
        link.Rollback();
        throw;
    }
    FProcessLog.clear();
    ++FProcessedCount;
    if (FSkipMessage)
        ++FErrorCount;
}

const QString ImportMarkTable = QStringLiteral("linkimportmark");

void SetImportJournalByTransactionId(bool on)
{
    g_byTransactionId = on;
}

void SetImportStepMessages(int messages)
{
    g_stepMessages = messages > 0 ? messages : kStepMessages;
}

void SetImportPieceBytes(qint64 bytes)
{
    g_piece = bytes > 0 ? std::max<qint64>(bytes, 8) : kPiece;
}

IImportHook *ImportHook()
{
    return g_importHook;
}

void SetImportHook(IImportHook *hook)
{
    g_importHook = hook;
}
