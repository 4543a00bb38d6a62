// A polling pass's first looks at its partners' inbound folders, kept for
// each partner's transfer.

#include "core/UserPrompt.h"
#include "data/dmHL7Server.h"
#include "transfer/TransferJob.h"

#include <QHash>

using namespace transferjob;

namespace {
// The looks of the current round, by partner code.
QHash<QString, TFirstLook> *g_looks = nullptr;

QString fieldText(TTable &partner, const char *field)
{
    return partner.FieldByName(QString::fromLatin1(field)).AsString();
}
} // namespace

namespace transferjob {

QString LookWhere(TTable &partner, TmTransportMode mode)
{
    QStringList where{QString::number(int(mode)), fieldText(partner, "FTP Inbound Folder")};
    if (mode != mtmFolder)
        where << fieldText(partner, "FTP URL") << fieldText(partner, "FTP Port") << fieldText(partner, "FTP Login Name");
    return where.join(u'\n');
}

std::optional<TFirstLook> TakeRoundLook(const QString &partnerCode, const QString &where)
{
    if (!g_looks)
        return std::nullopt;
    const auto it = g_looks->find(partnerCode);
    if (it == g_looks->end())
        return std::nullopt;
    TFirstLook look = std::move(it.value());
    g_looks->erase(it);
    if (look.Where != where)
        return std::nullopt; // the partner was changed since
    return look;
}

} // namespace transferjob

TTransferRound::TTransferRound()
{
    // One pass at a time: a round inside a round starts afresh.
    delete g_looks;
    g_looks = new QHash<QString, TFirstLook>;
}

TTransferRound::~TTransferRound()
{
    delete g_looks;
    g_looks = nullptr;
}

void TakeFirstLook(TTable &partner)
{
    if (!g_looks)
        return;
    const QString code = fieldText(partner, "Code");
    g_looks->remove(code);
    // Only for a transfer that will run and collect (its own checks say why not).
    if (partner.FieldByName(QStringLiteral("Message Definition")).AsBytes().isEmpty())
        return;
    const TmTransportMode mode = TransportModeFromText(fieldText(partner, "Transport Mode"));
    const QString inbound = fieldText(partner, "FTP Inbound Folder");
    if (mode == mtmNone || !FoldersCheck(mode, fieldText(partner, "FTP Outbound Folder"), inbound, {}, {}).isEmpty())
        return;

    TFirstLook look;
    look.Where = LookWhere(partner, mode);
    TTransportContext context;
    context.Partner = &partner;
    context.NoVerifyCertificate = DataServicesHL7->GetAppOptionBoolean(LinkOption::NoVerifyCertificate, false);
    context.Prompt = &UserPrompt();
    // Its lines go into the transfer's own log.
    context.Log = context.LogQuiet = [&look](const QString &text) { look.Lines << text; };
    std::unique_ptr<ITransport> transport;
    try {
        transport = TransportFactory().Create(mode, context);
    } catch (const std::exception &) {
        return; // the transfer meets it again and says so
    }
    try {
        transport->Open();
    } catch (const std::exception &e) {
        // The transfer fails with it instead of waiting out the server again.
        transport->Close();
        look.OpenFailure = FailureText(e);
        g_looks->insert(code, std::move(look));
        return;
    }
    try {
        look.Entries = transport->List(inbound, false);
        look.At = SettleClockMs();
    } catch (const std::exception &) {
        // The transfer lists for itself, and tells what fails.
        transport->Close();
        return;
    }
    transport->Close();
    look.CertificateAccepted = context.CertificateAccepted;
    g_looks->insert(code, std::move(look));
}
