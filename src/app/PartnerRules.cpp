/*
 * Keeps the partner editor's data rules apart from any window. TPartnerRules opens the HL7Partner
 * row for editing or appends a new one, turns it into TPartnerInput for the boxes, and writes the
 * boxes back with Apply. ValidateAndSavePartner checks field lengths before Apply, then checks the
 * code, duplicates through a second table on the same index, the port and the definition file, and
 * posts only when every check passes. The definition file is read and parsed into "Message
 * Definition" before a save and before a test transfer, which runs on the unposted row. Outside
 * calls go through the replaceable PartnerServices table.
 */
#include "app/PartnerRules.h"

#include "app/SelectDatabase.h"
#include "core/TevixException.h"
#include "core/TevixPaths.h"
#include "data/TevixDataServices.h"
#include "data/dmHL7Server.h"
#include "engine/HL7Message.h"
#include "transfer/TransferHL7Message.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <memory>
#include <tuple>

namespace {
const QString kCode = QStringLiteral("Code");
const QString kName = QStringLiteral("Name");

// Runs after an insert, so a new partner starts as FTP, with Implicit TLS, and active.
void stampInsert(TDataSet &t)
{
    t.FieldByName(QStringLiteral("Date Created")).SetAsDateTime(DataServicesHL7->GetSystemDateTime());
    t.FieldByName(QStringLiteral("Transport Mode")).SetAsString(QStringLiteral("FTP"));
    t.FieldByName(QStringLiteral("Use TLS")).SetAsString(QStringLiteral("Implicit"));
    t.FieldByName(QStringLiteral("Active")).SetAsBoolean(true);
}

// Runs before every post on either table and stamps the user and the modification time.
void stampPost(TDataSet &t)
{
    t.FieldByName(QStringLiteral("User Code")).SetAsString(DataServicesHL7->UserCode());
    t.FieldByName(QStringLiteral("Date Modified")).SetAsDateTime(DataServicesHL7->GetSystemDateTime());
}

// The code starts every outgoing file name ("<code>-<number>").
bool usableInFileNames(const QString &code)
{
    // "." and ".." are refused whole, and so is any code with a slash, a backslash or a control
    // character, so "AB/1" fails.
    if (code == QLatin1String(".") || code == QLatin1String(".."))
        return false;
    return std::none_of(code.begin(), code.end(), [](QChar c) {
        return c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control;
    });
}

bool portAcceptable(const QString &port)
{
    // Empty is allowed and means the default port.
    if (port.isEmpty())
        return true;
    // Only digits pass, so "+21" and " 21" fail here. toInt reports overflow through ok, and the
    // range check catches "0" and "70000".
    if (!std::all_of(port.begin(), port.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        return false;
    bool ok = false;
    const int n = port.toInt(&ok);
    return ok && n >= 1 && n <= 65535;
}

// FTP and SFTP need a port the connection can use (empty: the default).
bool remotePortBad(TTable &partner)
{
    const QString mode = partner.FieldByName(QStringLiteral("Transport Mode")).AsString();
    // A Folder partner's port is never checked.
    return (mode == QLatin1String("FTP") || mode == QLatin1String("SFTP")) &&
           !portAcceptable(partner.FieldByName(QStringLiteral("FTP Port")).AsString());
}

QString engineText(const std::exception &e)
{
    // The program's own exceptions give their message; any other exception gives what() decoded as
    // local 8-bit text.
    if (const auto *ours = dynamic_cast<const Exception *>(&e))
        return ours->message();
    return QString::fromLocal8Bit(e.what());
}
} // namespace

QString PartnerTexts::CodeUsed(const QString &code)
{
    return QStringLiteral("This code \"%1\" is used by another partner.").arg(code);
}

TPartnerServices &PartnerServices()
{
    // Built on the first call, a function-local static. Tests replace its members to install
    // fakes.
    static TPartnerServices services{
        [](TTable &partner, ITransferProgress *progress, bool testMode) {
            return TransferPartnerMessages(partner, progress, testMode);
        },
        [](QString &name, const QString &server) { return SelectPracticeDatabase(name, server); },
        [] { return TevixDataService().ServerAddress(); }};
    return services;
}

QStringList DefinitionNames(const QString &folder)
{
    QStringList names;
    // Hidden files are listed too, and the suffix match ignores case.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Readable | QDir::Hidden);
    for (const QFileInfo &fi : entries)
        if (fi.suffix().compare(QLatin1String("hl7"), Qt::CaseInsensitive) == 0 && !fi.completeBaseName().isEmpty())
            names << fi.completeBaseName();
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        // Case is ignored first, and ties are broken by case so the order is fixed. "ABC" sorts
        // before "abc", and both come before "abd".
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

TPartnerRules::TPartnerRules()
    : tblPartner(DataServicesHL7->HL7Database(), QStringLiteral("HL7Partner"), QStringLiteral("By Code")),
      tblPartnerSearch(DataServicesHL7->HL7Database(), QStringLiteral("HL7Partner"), QStringLiteral("By Code"))
{
    // Both tables get the stamps. Only tblPartner stays open; the search table is opened for each
    // check.
    for (TTable *t : {&tblPartner, &tblPartnerSearch}) {
        t->SetAfterInsert(stampInsert);
        t->SetBeforePost(stampPost);
    }
    tblPartner.Open();
}

TPartnerRules::~TPartnerRules() = default;

bool TPartnerRules::OpenPartnerRecord(const QString &code)
{
    if (!code.isEmpty()) {
        FNewUser = false;
        // On a miss the row is not put into edit, and the caller shows nothing.
        if (!tblPartner.FindKey({code}))
            return false;
        tblPartner.Edit();
        return true;
    }
    // A new partner is a row in insert state until Save posts it: nothing
    // half-made is stored when the editor is cancelled or the program dies.
    FNewUser = true;
    tblPartner.Append();
    return true;
}

QString DefinitionBaseName(const QString &stored)
{
    static const QString extension = QStringLiteral(".hl7");
    // The size test keeps a bare ".hl7" as it is. "ADT.HL7" becomes "ADT".
    if (stored.size() > extension.size() && stored.endsWith(extension, Qt::CaseInsensitive))
        return stored.chopped(extension.size());
    return stored;
}

TPartnerInput TPartnerRules::Input()
{
    auto s = [this](const char *f) { return tblPartner.FieldByName(QLatin1String(f)).AsString(); };
    TPartnerInput in;
    in.Code = s("Code");
    in.Name = s("Name");
    in.Active = tblPartner.FieldByName(QStringLiteral("Active")).AsBoolean();
    in.DataName = s("Data Name");
    // Shown without the extension so the combo, which lists base names, can find it.
    in.DefinitionFileName = DefinitionBaseName(s("Definition File Name"));
    in.TransportMode = s("Transport Mode");
    in.FTPURL = s("FTP URL");
    in.FTPLoginName = s("FTP Login Name");
    in.FTPPassword = s("FTP Password");
    in.UseTLS = s("Use TLS");
    in.PassiveMode = tblPartner.FieldByName(QStringLiteral("Passive Mode")).AsBoolean();
    in.InboundFolder = s("FTP Inbound Folder");
    in.OutboundFolder = s("FTP Outbound Folder");
    in.FTPPort = s("FTP Port");
    return in;
}

void TPartnerRules::Apply(const TPartnerInput &in)
{
    auto set = [this](const char *f, const QString &v) { tblPartner.FieldByName(QLatin1String(f)).SetAsString(v); };
    // Code is written only for a new partner, trimmed and uppercased: " ab1 " becomes "AB1".
    if (FNewUser) {
        const QString code = in.Code.trimmed().toUpper();
        set("Code", code);
    }
    set("Name", in.Name.trimmed().isEmpty() ? QString() : in.Name);
    tblPartner.FieldByName(QStringLiteral("Active")).SetAsBoolean(in.Active);
    set("Data Name", in.DataName);
    set("Definition File Name", DefinitionBaseName(in.DefinitionFileName));
    set("Transport Mode", in.TransportMode);
    set("FTP URL", in.FTPURL);
    set("FTP Login Name", in.FTPLoginName);
    set("FTP Password", in.FTPPassword);
    set("Use TLS", in.UseTLS);
    tblPartner.FieldByName(QStringLiteral("Passive Mode")).SetAsBoolean(in.PassiveMode);
    set("FTP Inbound Folder", in.InboundFolder);
    set("FTP Outbound Folder", in.OutboundFolder);
    set("FTP Port", in.FTPPort.trimmed());
}

TRefusal TPartnerRules::ValidateAndSavePartner(const TPartnerInput &input)
{
    // Never cut: a shortened folder or address would be another one.
    const std::tuple<const char *, QString, TPartnerField> texts[] = {
        {"Code", input.Code.trimmed(), TPartnerField::Code},
        {"Name", input.Name, TPartnerField::Name},
        {"Data Name", input.DataName, TPartnerField::None},
        {"Definition File Name", DefinitionBaseName(input.DefinitionFileName), TPartnerField::None},
        {"Transport Mode", input.TransportMode, TPartnerField::None},
        {"FTP URL", input.FTPURL, TPartnerField::None},
        {"FTP Login Name", input.FTPLoginName, TPartnerField::None},
        {"FTP Password", input.FTPPassword, TPartnerField::None},
        {"Use TLS", input.UseTLS, TPartnerField::None},
        {"FTP Inbound Folder", input.InboundFolder, TPartnerField::None},
        {"FTP Outbound Folder", input.OutboundFolder, TPartnerField::None},
        {"FTP Port", input.FTPPort, TPartnerField::Port}};
    // FieldTooLong checks every value against its field before Apply writes any of them, so a
    // value that is too long is reported and the row is not touched. The code is measured trimmed,
    // as Apply stores it.
    for (const auto &[field, value, focus] : texts)
        if (const QString text = FieldTooLong(tblPartner, QLatin1String(field), value); !text.isEmpty())
            return {text, int(focus)};
    Apply(input);
    // Read back from the row, so an existing partner is checked with its stored code.
    const QString code = tblPartner.FieldByName(kCode).AsString();
    if (code.trimmed().isEmpty())
        return {PartnerTexts::CodeBlank, int(TPartnerField::Code)};
    // Only a new code is tested; a stored code is kept as it is.
    if (FNewUser && !usableInFileNames(code))
        return {PartnerTexts::CodeUnusable, int(TPartnerField::Code)};

    tblPartnerSearch.Open();
    // FindKey also finds the edited row itself, so for an existing partner a hit is a duplicate
    // only when the record ids differ.
    const bool taken = tblPartnerSearch.FindKey({code}) &&
                       (FNewUser || tblPartnerSearch.RecordId() != tblPartner.RecordId());
    tblPartnerSearch.Close();
    if (taken)
        return {PartnerTexts::CodeUsed(code), int(TPartnerField::None)};

    // Any refusal returns with the applied values still in the row, which is in edit or insert
    // state and not posted.
    if (remotePortBad(tblPartner))
        return {PartnerTexts::PortBad, int(TPartnerField::Port)};

    // Done last, so the file is read only for a row that passed every other check.
    if (const QString why = LoadChosenDefinition(); !why.isEmpty())
        return {why, int(TPartnerField::None)};
    tblPartner.Post();
    return {};
}

QString TPartnerRules::LoadChosenDefinition()
{
    const QString definition = tblPartner.FieldByName(QStringLiteral("Definition File Name")).AsString();
    // No chosen definition loads nothing and leaves the stored bytes as they are.
    if (definition.isEmpty())
        return QString();
    const QString path = DefinitionsFolder() + QLatin1Char('/') + definition + QStringLiteral(".hl7");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("The definition file \"%1\" cannot be read: %2").arg(path, file.errorString());
    // A read that fails partway is caught by the error check that follows.
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("The definition file \"%1\" cannot be read: %2").arg(path, file.errorString());
    // A damaged file (or another build's) would stop this partner at
    // every pass: it must load before it is stored.
    try {
        THL7MessageList doc;
        // The same bytes are parsed and then stored, so the stored definition is exactly the one
        // that loaded.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        doc.LoadDefFromStream(buffer);
    } catch (const std::exception &e) {
        return QStringLiteral("The definition file \"%1\" cannot be loaded: %2").arg(path, engineText(e));
    }
    tblPartner.FieldByName(QStringLiteral("Message Definition")).SetAsBytes(bytes);
    return QString();
}

void TPartnerRules::Cancel()
{
    CancelEdits(tblPartner);
}

bool TPartnerRules::TestTransfer(const TPartnerInput &input)
{
    // The job reads the row as the boxes hold it, without moving it; the
    // stored row stays as it was.
    Apply(input);
    const QString why = TestRefusal();
    if (!why.isEmpty()) {
        RefuseTest(why);
        return false;
    }
    // No progress panel is passed, and test mode is on.
    return PartnerServices().Transfer(tblPartner, nullptr, true);
}

QString TPartnerRules::TestRefusal()
{
    // The definition chosen in the editor, saved or not (a new partner has
    // none stored before its first save).
    if (const QString why = LoadChosenDefinition(); !why.isEmpty())
        return why;
    // Reached only when the row names no file and has no bytes stored, since a named file either
    // loads or returns above.
    if (tblPartner.FieldByName(QStringLiteral("Message Definition")).AsBytes().isEmpty())
        return DefinitionNotSetText(tblPartner.FieldByName(kName).AsString());
    // A mode text that no transport understands, such as a kept unknown mode, stops the test here.
    if (TransportModeFromText(tblPartner.FieldByName(QStringLiteral("Transport Mode")).AsString()) == mtmNone)
        return NoTransportText;
    if (remotePortBad(tblPartner))
        return PartnerTexts::PortBad;
    return QString();
}

void TPartnerRules::RefuseTest(const QString &why)
{
    // As a test that ran: its outcome in the activity log, and in the test
    // window, which says why nothing was tried.
    DataServicesHL7->AddToLog(why, 0);
    // Without a factory the refusal goes only to the activity log.
    ITransferWindowFactory *factory = TransferWindowFactory();
    if (!factory)
        return;
    const std::unique_ptr<ITransferWindow> window = factory->Create();
    window->Progress().SetCaption(why);
    window->AddLogLine(why);
    // The empty job leaves the window showing only the caption and the log line.
    window->Run([] {});
}

bool TPartnerRules::SelectDatabase(QString &dataName)
{
    // A copy is passed, so dataName stays unchanged when the chooser is cancelled.
    QString name = dataName;
    if (!PartnerServices().SelectDatabase(name, PartnerServices().ServerAddress()))
        return false;
    dataName = name;
    return true;
}

QString TPartnerRules::DeleteQuestion()
{
    return QStringLiteral("Are you sure HL7 partner \"%1 - %2\" should be deleted?")
        .arg(tblPartner.FieldByName(kCode).AsString(), tblPartner.FieldByName(kName).AsString());
}

QString TPartnerRules::DeletePartner()
{
    return DeleteAndNeighbour(tblPartner, kCode);
}
