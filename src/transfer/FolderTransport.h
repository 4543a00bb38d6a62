#pragma once
// Local or mounted folders. Names are handled as bytes; a file is taken only
// when it stood still while read; outgoing files appear whole, by rename.

#include "transfer/Transport.h"

class TFolderTransport : public ITransport {
public:
    // log gets one line per collecting listing that names the entries left out.
    explicit TFolderTransport(std::function<void(const QString &)> log = {}) : m_log(std::move(log)) {}
    void Open() override {}
    QVector<TTransferEntry> List(const QString &folder, bool forCollect) override;
    void Put(const QString &folder, const QString &name, const QByteArray &bytes) override;
    bool AtRest(const TTransferEntry &entry) const override;
    std::optional<QByteArray> Get(const QString &folder, const TTransferEntry &entry, QString &why) override;
    TDeleteOutcome Delete(const QString &folder, const TTransferEntry &entry) override;
    void Close() noexcept override {}

private:
    std::function<void(const QString &)> m_log;
};

// The same folder: equal cleaned paths ignoring letter case, or (for existing
// folders) the same device and inode.
bool SameLocalFolder(const QString &a, const QString &b);
