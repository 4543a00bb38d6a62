#include "transfer/RemoteTransports.h"

namespace {
class Unavailable : public ITransport {
public:
    void Open() override { throw ETransferError(QStringLiteral("SFTP transfers are not available in this version.")); }
    QVector<TTransferEntry> List(const QString &, bool) override { return {}; }
    void Put(const QString &, const QString &, const QByteArray &) override {}
    std::optional<QByteArray> Get(const QString &, const TTransferEntry &, QString &) override { return std::nullopt; }
    TDeleteOutcome Delete(const QString &, const TTransferEntry &) override { return TDeleteOutcome::Unknown; }
    void Close() noexcept override {}
};
} // namespace

std::unique_ptr<ITransport> CreateSftpTransport(TTransportContext &)
{
    return std::make_unique<Unavailable>();
}
