#include "transfer/RemoteTransports.h"

namespace {
class Unavailable : public ITransport {
public:
    explicit Unavailable(QString what) : m_what(std::move(what)) {}
    void Open() override
    {
        throw ETransferError(QStringLiteral("%1 transfers are not available in this version.").arg(m_what));
    }
    QVector<TTransferEntry> List(const QString &, bool) override { return {}; }
    void Put(const QString &, const QString &, const QByteArray &) override {}
    std::optional<QByteArray> Get(const QString &, const TTransferEntry &, QString &) override { return std::nullopt; }
    TDeleteOutcome Delete(const QString &, const TTransferEntry &) override { return TDeleteOutcome::Unknown; }
    void Close() noexcept override {}

private:
    QString m_what;
};
} // namespace

std::unique_ptr<ITransport> CreateFtpTransport(TTransportContext &)
{
    return std::make_unique<Unavailable>(QStringLiteral("FTP"));
}

std::unique_ptr<ITransport> CreateSftpTransport(TTransportContext &)
{
    return std::make_unique<Unavailable>(QStringLiteral("SFTP"));
}
