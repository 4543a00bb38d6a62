#include "processing/ProcessHL7Messages.h"
#include "processing/ImportJournal.h"
#include "processing/RecordKeys.h"
#include "processing/StoredMessageReader.h"

#include "core/Convert.h"
#include "core/TevixException.h"
#include "data/BlobReader.h"
#include "data/PracticeFields.h"
#include "data/StatementDeadline.h"
#include "data/TevixDataServices.h"
#include "data/dmHL7Server.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QUuid>

#include <new>

namespace P = PracticeSchema;

namespace {

QStringList g_runLog;
QString g_runFailure;
IImportHook *g_importHook = nullptr;
QHash<QString, TSegmentHandler> g_handlerOverrides;

const QString kUnitSavepoint = QStringLiteral("tevix_message");

// A file of many messages commits its practice rows in steps of at most this
// many messages or this long, each step noted in the journal, so no
// transaction grows with the file and a stopped pass resumes after the last
// step that committed.
constexpr int kStepMessages = 200;
constexpr qint64 kStepMs = 5000;
int g_stepMessages = kStepMessages;
// A message larger than this begins a step of its own: the step before it
// commits before it is read.
constexpr qint64 kLargeMessageBytes = 1 << 20;

} // namespace

QStringList &ImportRunLog()
{
    return g_runLog;
}

const QString &ImportRunFailure()
{
    return g_runFailure;
}

QString TProcessHL7Messages::RunFailureTopic() const
{
    return QStringLiteral("import of ") + FPartnerCode;
}

// What keeps the partner's files waiting; told once while it lasts, since
// the server polls every few seconds for months.
void TProcessHL7Messages::TellRunFailure(const QString &text)
{
    g_runLog.append(text);
    g_runFailure = text;
    m_runFailed = true;
    DataServicesHL7->AddToLogOnce(RunFailureTopic(), text);
}

void SetSegmentHandlerOverride(const QString &segmentID, TSegmentHandler handler)
{
    if (handler)
        g_handlerOverrides.insert(segmentID, std::move(handler));
    else
        g_handlerOverrides.remove(segmentID);
}

namespace {

// The index, constraint or table a server text names ("... in relation
// "Patient By Code"", "... unique constraint "Staff By Code""); empty when none.
QString NamedRelation(const QString &text)
{
    static const QRegularExpression named(QStringLiteral("(?:relation|constraint) \"([^\"]+)\""));
    const QRegularExpressionMatch m = named.match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

// What a failure of the moment waited for or met, for its one log line.
QString MomentReason(const EDatabaseError &e)
{
    const QString text = e.message();
    const QString relation = NamedRelation(text);
    switch (e.kind()) {
    case EDatabaseError::Kind::LockTimeout:
        return (relation.isEmpty() ? QStringLiteral("a row") : QStringLiteral("\"%1\"").arg(relation))
            + QStringLiteral(" is held by another session (the lock wait ran out)");
    case EDatabaseError::Kind::KeyViolation:
        return QStringLiteral("another session took the new code meanwhile (\"%1\")").arg(relation);
    case EDatabaseError::Kind::SerializationFailure:
        return QStringLiteral("the practice server gave up the transaction: ") + text;
    default:
        return text;
    }
}

// One session holding a lock, in the words the server gave of it.
QString HolderText(const TLockHolder &h)
{
    QStringList about;
    about << (h.Application.isEmpty() ? QStringLiteral("no application name")
                                      : QStringLiteral("application \"%1\"").arg(h.Application));
    if (h.Hidden) {
        about << QStringLiteral("its client and start not shown to this login");
    } else {
        about << (h.ClientAddress.isEmpty() ? QStringLiteral("client on the server's own socket")
                                            : QStringLiteral("client %1").arg(h.ClientAddress));
        if (h.Since.isValid())
            about << QStringLiteral("in a transaction since %1").arg(h.Since.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    }
    return QStringLiteral("server process %1 (%2)").arg(h.Pid).arg(about.join(QStringLiteral(", ")));
}

// What a lock wait that ran out waited for and who holds it, asked of the
// server on the wait's connection once its transaction is rolled back.
QString HeldBy(TDatabase &db, const EDatabaseError &e)
{
    QString text;
    if (!e.WaitedFor().isEmpty())
        text += QStringLiteral(": it waited for ") + e.WaitedFor();
    try {
        const std::optional<QList<TLockHolder>> holders = db.Dialect().LockHolders(db, e);
        if (!holders)
            return text;
        QStringList each;
        for (const TLockHolder &h : *holders)
            each << HolderText(h);
        text += text.isEmpty() ? QStringLiteral(": ") : QStringLiteral(", ");
        text += each.isEmpty() ? QStringLiteral("and its holder has let it go since")
                               : QStringLiteral("held by ") + each.join(QStringLiteral(" or "));
    } catch (const std::exception &x) {
        text += QStringLiteral(" (the server did not say who holds it: %1)").arg(QString::fromUtf8(x.what()));
    }
    return text;
}

} // namespace

// A duplicate of a code the import made itself: the choice read the table
// in this transaction, so only another session can have taken it meanwhile.
// The codes of diagnoses and procedures come from the message and stay its fault.
QString GeneratedCodeIndex(const EDatabaseError &e)
{
    if (!e.isKeyViolation())
        return QString();
    const QString index = NamedRelation(e.message());
    for (const char *table : {"Patient", "Insurance", "Staff", "Contact"})
        if (index == QLatin1String(table) + QStringLiteral(" By Code"))
            return index;
    return QString();
}

TImportFailure SortImportFailure(const std::exception &e)
{
    // A message too large to hold is its own file's fault, not the pass's.
    if (dynamic_cast<const EConvertError *>(&e) || dynamic_cast<const EMessageRefused *>(&e)
        || dynamic_cast<const EMessageTooLarge *>(&e) || dynamic_cast<const std::bad_alloc *>(&e))
        return TImportFailure::Message;
    if (const auto *db = dynamic_cast<const EDatabaseError *>(&e)) {
        if (db->isKeyViolation() && !GeneratedCodeIndex(*db).isEmpty())
            return TImportFailure::Moment;
        switch (db->kind()) {
        case EDatabaseError::Kind::LockTimeout:
        case EDatabaseError::Kind::SerializationFailure:
        case EDatabaseError::Kind::CodeTaken:
            return TImportFailure::Moment;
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
    g_runFailure.clear();
    ProcessPartner();
    if (!m_runFailed)
        DataServicesHL7->EndLogTopic(RunFailureTopic());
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
        TellRunFailure(QStringLiteral("The message definition of %1 cannot be read: %2")
                           .arg(FPartnerCode, QString::fromUtf8(e.what())));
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
            if (dm.OpenFoundNoData())
                TellRunFailure(QStringLiteral("Import of partner %1: no data is found for \"%2\"; its messages wait.")
                                   .arg(FPartnerCode, alias));
            else
                TellRunFailure(QStringLiteral("Import of partner %1: the practice database \"%2\" cannot be opened "
                                              "(%3); its messages wait.")
                                   .arg(FPartnerCode, alias, dm.OpenFailure()));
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

    // A file that meets a failure of the moment stays "Received" and the
    // partner's later files wait behind it: one may build on it.
    for (qint64 number : std::as_const(FMessageList))
        if (!ImportMessage(number))
            break;

    if (FProcessedCount > 0)
        dm.SendNetworkTableUpdate(QStringLiteral("datareview"), QString());
    dm.CloseDBSession();
}

void TProcessHL7Messages::OpenTables()
{
    TDatabase &db = TevixDataService().DataConnection();
    // Opened in row order, then put on its index: the import asks by key, and
    // the first window of an index whose first run of equal keys is long (the
    // patients without a partner's ID are most of a practice) would cost that
    // run at every open.
    auto make = [&db](const QString &table, const QString &index) {
        auto t = std::make_unique<TTable>(db, table, QString());
        t->Open();
        t->SetIndexName(index);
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
    m_caseFolding = db.Dialect().CaseFolding(db, {P::Patient::TableName, P::Insurance::TableName, P::Staff::TableName,
                                                  P::Contact::TableName});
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

qint64 TProcessHL7Messages::PracticeRowsWritten() const
{
    qint64 rows = 0;
    for (const TTable *t : PracticeTables())
        rows += t->RowsWritten();
    return rows;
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
    // A step's first unit is the transaction itself: undoing it is a
    // rollback, so no savepoint is sent for it.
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
        // The next work begins the transaction again.
        m_unitOpen = false;
        m_unitIsTransaction = false;
        db.Rollback();
    } else {
        db.RollbackToSavepoint(kUnitSavepoint);
        EndMessageUnit();
    }
}

void TProcessHL7Messages::FinishMessage()
{
    SettleAckReply();
    const bool data = std::exchange(m_dataMessage, false);
    if (!FSkipMessage && FHavePatient) {
        FinishPatient();
        if (!FSkipMessage)
            SaveEncounter();
    } else if (!FSkipMessage && data) {
        // Without a patient, charges bill nobody and a message that stored
        // nothing else is not imported: either is refused, never answered as
        // if it were.
        const bool charges = !FEncounter.ProcedureList().empty();
        if (charges || PracticeRowsWritten() == m_rowsAtMessageStart) {
            m_currentSegment.clear(); // the refusal is the message's, not a segment's
            throw EMessageRefused(charges ? ImportText::NoPatientForCharges : ImportText::NoPatient);
        }
    }
    if (data && !FSkipMessage)
        m_imported.Imported(FMessageID);
    // Nothing of this message reaches the next one.
    FEncounter.Clear();
    FHavePatient = false;
}

void TProcessHL7Messages::Dispatch(const THL7SegmentData &segment)
{
    const QString &id = segment.SegmentID();
    m_currentSegment = id;
    if (id.isEmpty()) {
        // Read while no definition applied: a header here is a message of a
        // type the definition lacks.
        if (segment.RawSegment.startsWith(QLatin1String("MSH")))
            UnknownMessageType(segment);
        else if (m_ackReply.Active)
            ReadAckReply(segment.RawSegment);
        return;
    }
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
        m_imported.NextMessage();
        // The file's first message uses the unit its transaction just opened.
        if (!m_unitOpen || !m_unitFresh) {
            EndMessageUnit();
            BeginMessageUnit();
        }
        m_unitFresh = false;
        // An acknowledgement is never acknowledged: two systems would answer
        // each other for ever.
        m_ackReply = TAckReply();
        if (segment.FMessageDef && segment.FMessageDef->MessageType() == QLatin1String("ACK")) {
            BeginAckReply(segment.RawSegment);
        } else {
            m_dataMessage = true;
            m_chargeNumber = 0;
            m_rowsAtMessageStart = PracticeRowsWritten();
            FMessageID = GetElementText(segment, QStringLiteral("MSH-10"));
            // Echoed as the partner's bytes: a character each.
            if (m_partUtf8)
                FMessageID = QString::fromLatin1(FMessageID.toUtf8());
        }
        return;
    }
    if (m_ackReply.Active) {
        ReadAckReply(segment.RawSegment);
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
        // Each segment's work has the whole limit: a message of many
        // segments is no sign of a silent server.
        m_deadline->Renew();
        Dispatch(*segment);
    }
    m_currentSegment.clear();
}

void TProcessHL7Messages::ImportParts(qint64 number, TBlobReader &file, qint64 start, bool mark)
{
    TMessageReader parts(file, start, mark);
    QByteArrayView part;
    int index = 0;
    int inStep = 0;
    QElapsedTimer step;
    step.start();
    while (!FSkipMessage) {
        if (inStep > 0) {
            // The previous message is finished while its segments still exist,
            // and its unit ends before the next one is even read, so failing
            // to read that takes nothing of this one away.
            FinishMessage();
            if (FSkipMessage)
                break;
            EndMessageUnit();
            // A large message is read and parsed with no transaction open: the
            // server ends a session idle inside one, and that takes a while.
            if (inStep >= g_stepMessages || step.elapsed() >= kStepMs || !parts.NextPartWithin(kLargeMessageBytes)) {
                CommitStep(number, index);
                inStep = 0;
                step.restart();
            }
        }
        // Nothing is asked of the practice server while a message is read.
        m_deadline.reset();
        if (!parts.Next(part))
            break;
        if (index++ < m_committedParts)
            continue; // stored by an earlier pass
        FDocument->ClearData();
        // An acknowledgement's segments keep their text: its MSA and ERR are
        // read as sent, whatever the definition describes of them.
        FDocument->KeepRawSegments = IsAcknowledgement(part);
        FDocument->LoadDataFromText(part, &parts.Decoding());
        m_partUtf8 = parts.Decoding().Utf8();
        parts.Release();
        if (g_importHook)
            g_importHook->Reached("message read");
        OpenMessageUnit();
        ImportSegments();
        ++inStep;
    }
    // The last message was finished before its file was found at its end.
    m_currentSegment.clear();
}

bool TProcessHL7Messages::OpenPracticeTransaction()
{
    // BEGIN goes with the first work of a step, never before a read: the
    // time a message takes to read is no idle time of a transaction.
    ArmDeadline();
    TDatabase &db = TevixDataService().DataConnection();
    if (db.InTransaction())
        return false;
    // Durable commits come with the connection (synchronous_commit=on).
    db.StartTransaction();
    return true;
}

void TProcessHL7Messages::OpenMessageUnit()
{
    if (OpenPracticeTransaction())
        BeginMessageUnit(true);
    else if (!m_unitOpen)
        BeginMessageUnit();
}

void TProcessHL7Messages::ArmDeadline()
{
    if (m_deadline)
        m_deadline->Renew();
    else
        m_deadline = TevixDataService().PracticeDeadline();
}

void TProcessHL7Messages::UnknownMessageType(const THL7SegmentData &segment)
{
    FinishMessage();
    m_imported.NextMessage();
    m_ackReply = TAckReply();
    const QString &raw = segment.RawSegment;
    const QByteArray bytes = raw.toUtf8();
    const QString type = QString::fromUtf8(RawHeaderField(bytes, 9));
    if (type.section(RawHeaderDelimiters(raw).Component, 0, 0) == QLatin1String("ACK")) {
        // An acknowledgement with a trigger event (ACK^P03), or one the
        // definition does not describe.
        BeginAckReply(raw);
        return;
    }
    LogLine(ImportText::UnknownMessageType.arg(type));
    m_fileError = true;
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

bool TProcessHL7Messages::ImportMessage(qint64 number)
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
    m_committedImported.clear();
    m_imported = TImportedMessages();
    m_dataMessage = false;
    m_importId.clear();
    m_markedFrom = 0;
    m_fileError = false;
    m_partUtf8 = false;
    m_ackReply = TAckReply();

    // The bytes are read in pieces, never through a table that would hold the
    // row whole (and write it back whole when the row is stored).
    TDatabase &link = DataServicesHL7->HL7Database();
    qint64 size = 0;
    QString fileName;
    {
        QSqlQuery q = link.Run(QStringLiteral("SELECT length(\"Message\"), \"File Name\" FROM Messages WHERE \"Number\" = ?"),
                               {number});
        const bool found = q.next();
        if (found) {
            size = q.value(0).toLongLong();
            fileName = q.value(1).toString();
        }
        q.finish();
        if (!found)
            return true;
    }
    m_storedBytes = size;
    m_fileLabel = fileName.isEmpty() ? QStringLiteral("message ") + QString::number(number)
                                     : QStringLiteral("file \"") + fileName + QStringLiteral("\"");
    if (SettleJournal(number))
        return true;
    if (m_importId.isEmpty() && !ImportJournalByTransactionId())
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
        // connection and the pass ends with the file still "Received". The
        // practice transaction begins with the first message's work.
        try {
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
        // Every message of the file that was imported is answered, also when
        // another one was not: a partner never told would send them again.
        haveAck = BuildAcknowledgement(ack);
        if ((FSkipMessage || m_fileError) && m_imported.Any())
            LogLine(ImportText::ImportedFromFile + m_imported.Text(haveAck));
        // Every transaction leaves its mark, also one without other work.
        OpenPracticeTransaction();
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
                return true;
            } catch (const std::exception &) {
            }
        }
        if (!timedOut && SortImportFailure(e) == TImportFailure::Moment) {
            // Not a verdict on the file: the steps it committed stay, and a
            // later pass goes on from there.
            const auto *dbe = dynamic_cast<const EDatabaseError *>(&e);
            QString why = dbe ? MomentReason(*dbe) : reason;
            if (dbe && dbe->kind() == EDatabaseError::Kind::LockTimeout) {
                const auto limit = TevixDataService().PracticeDeadline();
                why += HeldBy(db, *dbe);
            }
            const QString text = ImportText::WaitsForLaterPass.arg(
                FPartnerCode, QString::number(number), fileName.isEmpty() ? QStringLiteral("no file name") : fileName, why);
            TellRunFailure(text);
            FProcessLog.clear();
            FSkipMessage = false;
            return false;
        }
        TevixDataService().CloseDBSession();
        const QString message = QStringLiteral("Import of partner %1 stopped at message %2: %3")
                                    .arg(FPartnerCode, QString::number(number), reason);
        if (timedOut)
            throw EDatabaseError(message, EDatabaseError::Kind::ConnectionLost);
        if (const auto *dbe = dynamic_cast<const EDatabaseError *>(&e))
            throw EDatabaseError(message, dbe->kind());
        throw Exception(message);
    }
    StoreResult(number, haveAck, ack);
    return true;
}

void SetImportStepMessages(int messages)
{
    g_stepMessages = messages > 0 ? messages : kStepMessages;
}

IImportHook *ImportHook()
{
    return g_importHook;
}

void SetImportHook(IImportHook *hook)
{
    g_importHook = hook;
}
