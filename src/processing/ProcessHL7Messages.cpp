#include "processing/ProcessHL7Messages.h"
#include "processing/RecordKeys.h"

#include "core/Convert.h"
#include "core/TevixException.h"
#include "data/PracticeFields.h"
#include "data/StatementDeadline.h"
#include "data/TevixDataServices.h"
#include "data/dmHL7Server.h"

#include <QBuffer>
#include <QSqlQuery>
#include <QThread>

namespace P = PracticeSchema;

namespace {

QStringList g_runLog;
IImportHook *g_importHook = nullptr;
QHash<QString, TSegmentHandler> g_handlerOverrides;

const QString kUnitSavepoint = QStringLiteral("tevix_message");

// A file's result waits here, in the link database, while its practice
// transaction commits: a pass that dies between the two commits leaves the row
// "Received" and this entry, and the next run asks the practice server whether
// that transaction committed instead of importing the file a second time.
const QString kJournal = QStringLiteral("ImportJournal");

// An empty or blank file holds nothing to import; any other file must hold a
// segment line beginning with MSH, or it is not an HL7 file at all (a partner's
// stray binary would otherwise pass as imported without a word).
bool HoldsMessageHeader(const QByteArray &text)
{
    QByteArray head = text.trimmed();
    if (head.startsWith("\xEF\xBB\xBF")) // a byte-order mark some editors write
        head = head.mid(3).trimmed();
    if (head.isEmpty() || head.startsWith("MSH"))
        return true;
    for (const char *end : {"\rMSH", "\nMSH"})
        if (text.contains(end))
            return true;
    return false;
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
    if (dynamic_cast<const EConvertError *>(&e) || dynamic_cast<const EMessageRefused *>(&e))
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
    return true;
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
        return;
    }
    FIsWebPTDef = UpperCaseAZ(FDocument->DefinitionName).contains(QLatin1String("WEBPT"));

    auto &dm = TevixDataService();
    const QString alias = FHL7Partner.FieldByName(QStringLiteral("Data Name")).AsString();
    try {
        if (!dm.OpenDataConnection(alias))
            return;
    } catch (const std::exception &e) {
        throw Exception(QStringLiteral("Import of partner %1: %2").arg(FPartnerCode, QString::fromUtf8(e.what())));
    }
    OpenTables();
    EnsureJournal();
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
    TDatabase &link = DataServicesHL7->HL7Database();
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
    tblMessages = std::make_unique<TTable>(link, QStringLiteral("Messages"), byNumber);
    tblMessages->Open();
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
        db.StartTransaction();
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
    if (!FSkipMessage)
        FinishMessage();
}

void TProcessHL7Messages::FailMessage(const std::exception &e, const QString &segmentID)
{
    const QString text = QString::fromUtf8(e.what());
    // A line that names its element already says where it comes from.
    const bool named = segmentID.isEmpty() || text.startsWith(segmentID + QLatin1Char('-'));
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

    if (!tblMessages->FindKey({number}))
        return;
    if (SettleJournal(number))
        return;
    const QByteArray text = tblMessages->FieldByName(QStringLiteral("Message")).AsBytes();

    QByteArray ack;
    bool haveAck = false;
    TDatabase &db = TevixDataService().DataConnection();
    try {
        // No wait on the practice server is unbounded: a silent server cuts the
        // connection and the pass ends with the file still "Received".
        m_deadline = TevixDataService().PracticeDeadline();
        db.StartTransaction();
        try {
            BeginMessageUnit(true);
            FDocument->ClearData();
            if (text.contains('\0')) {
                LogLine(ImportText::NulCharacter);
                FSkipMessage = true;
            } else if (!HoldsMessageHeader(text)) {
                LogLine(ImportText::NoMessageHeader);
                FSkipMessage = true;
            } else {
                QByteArray copy = text;
                QBuffer buffer(&copy);
                buffer.open(QIODevice::ReadOnly);
                FDocument->LoadDataFromStream(buffer);
                ImportSegments();
            }
            EndMessageUnit();
        } catch (const std::exception &e) {
            if (SortImportFailure(e) != TImportFailure::Message)
                throw;
            // Bad data: undo this message's own rows, keep the earlier ones.
            UndoMessageUnit();
            CancelEdits();
            ClearRunCaches();
            FEncounter.Clear();
            FailMessage(e, m_currentSegment);
        }
        haveAck = !FSkipMessage && BuildAcknowledgement(ack);
        QSqlQuery current = db.Run(QStringLiteral("SELECT txid_current()::text"));
        const QString transaction = current.next() ? current.value(0).toString() : QString();
        current.finish();
        WriteJournal(number, transaction, haveAck, ack);
        if (g_importHook)
            g_importHook->Reached("journal written");
        db.Commit();
        m_deadline.reset();
        if (g_importHook)
            g_importHook->Reached("practice committed");
    } catch (const std::exception &e) {
        m_deadline.reset();
        // Nothing of the file stays, so a later pass finds nothing to duplicate.
        m_unitOpen = false;
        m_unitIsTransaction = false;
        try {
            db.Rollback();
        } catch (const std::exception &) {
        }
        CancelEdits();
        ClearRunCaches();
        FEncounter.Clear();
        TevixDataService().CloseDBSession();
        const QString message = QStringLiteral("Import of partner %1 stopped at message %2: %3")
                                    .arg(FPartnerCode)
                                    .arg(number)
                                    .arg(QString::fromUtf8(e.what()));
        if (const auto *dbe = dynamic_cast<const EDatabaseError *>(&e))
            throw EDatabaseError(message, dbe->kind());
        throw Exception(message);
    }
    StoreResult(number, haveAck, ack);
}

void TProcessHL7Messages::EnsureJournal()
{
    DataServicesHL7->HL7Database().ExecText(
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (\"Message Number\" INTEGER PRIMARY KEY, "
                       "\"Practice Transaction\" TEXT NOT NULL, \"Error\" INTEGER NOT NULL, \"Log\" TEXT, "
                       "\"Has Ack\" INTEGER NOT NULL, \"Ack\" BLOB)")
            .arg(kJournal));
}

void TProcessHL7Messages::WriteJournal(qint64 number, const QString &practiceTransaction, bool haveAck,
                                       const QByteArray &ack)
{
    if (practiceTransaction.isEmpty())
        throw Exception(QStringLiteral("The practice server did not name the import's transaction"));
    QString log;
    for (const QString &line : std::as_const(FProcessLog))
        log += line + QStringLiteral("\r\n");
    DataServicesHL7->HL7Database()
        .Run(QStringLiteral("INSERT OR REPLACE INTO %1 VALUES (?, ?, ?, ?, ?, ?)").arg(kJournal),
             {number, practiceTransaction, FSkipMessage ? 1 : 0, log, haveAck ? 1 : 0, ack})
        .finish();
}

// True when the row's file was already taken by a practice transaction that
// committed: its stored result is finished now and the file is not imported again.
bool TProcessHL7Messages::SettleJournal(qint64 number)
{
    TDatabase &link = DataServicesHL7->HL7Database();
    QSqlQuery q = link.Run(QStringLiteral("SELECT \"Practice Transaction\", \"Error\", \"Log\", \"Has Ack\", \"Ack\" "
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
    q.finish();

    // A pass killed moments ago may still have its session on the server, which
    // ends it as soon as it notices the lost connection: wait a little for that.
    QString outcome;
    for (int attempt = 0; attempt < 50; ++attempt) {
        QSqlQuery status = TevixDataService().DataConnection().Run(QStringLiteral("SELECT txid_status(?::bigint)"),
                                                                   {transaction.toLongLong()});
        outcome = status.next() ? status.value(0).toString() : QString();
        status.finish();
        if (outcome != QLatin1String("in progress"))
            break;
        QThread::msleep(100);
    }
    if (outcome == QLatin1String("committed")) {
        FSkipMessage = error;
        FProcessLog = log.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        StoreResult(number, haveAck, ack);
        return true;
    }
    if (outcome == QLatin1String("aborted")) {
        link.Run(QStringLiteral("DELETE FROM %1 WHERE \"Message Number\" = ?").arg(kJournal), {number}).finish();
        return false;
    }
    // Still running in a session the server has not ended yet, or too old to tell.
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
        if (!tblMessages->FindKey({number}))
            throw EDatabaseError(QStringLiteral("Message %1 is gone").arg(number), EDatabaseError::Kind::RecordChanged);
        tblMessages->Edit();
        tblMessages->FieldByName(QStringLiteral("Error")).SetAsBoolean(FSkipMessage);
        tblMessages->FieldByName(QStringLiteral("Status")).SetAsString(QStringLiteral("Processed"));
        QString log;
        for (const QString &line : std::as_const(FProcessLog))
            log += line + QStringLiteral("\r\n");
        tblMessages->FieldByName(QStringLiteral("Log")).SetAsString(log);
        tblMessages->Post();

        if (haveAck) {
            tblMessages->Append();
            tblMessages->FieldByName(QStringLiteral("Partner Code")).SetAsString(FPartnerCode);
            tblMessages->FieldByName(QStringLiteral("Direction")).SetAsString(QStringLiteral("Outgoing"));
            tblMessages->FieldByName(QStringLiteral("Date Created")).SetAsDateTime(ServerNow());
            tblMessages->FieldByName(QStringLiteral("Status")).SetAsString(QStringLiteral("Ready to Send"));
            tblMessages->FieldByName(QStringLiteral("Error")).SetAsBoolean(false);
            tblMessages->FieldByName(QStringLiteral("Message")).SetAsBytes(ack);
            tblMessages->Post();
            tblMessages->Edit();
            tblMessages->FieldByName(QStringLiteral("File Name"))
                .SetAsString(FPartnerCode + QStringLiteral("-")
                             + QString::number(tblMessages->FieldByName(QStringLiteral("Number")).AsLargeInt()));
            tblMessages->Post();
        }
        link.Run(QStringLiteral("DELETE FROM %1 WHERE \"Message Number\" = ?").arg(kJournal), {number}).finish();
        link.Commit();
    } catch (...) {
        CancelQuietly(*tblMessages);
        link.Rollback();
        throw;
    }
    FProcessLog.clear();
    ++FProcessedCount;
    if (FSkipMessage)
        ++FErrorCount;
}

IImportHook *ImportHook()
{
    return g_importHook;
}

void SetImportHook(IImportHook *hook)
{
    g_importHook = hook;
}
