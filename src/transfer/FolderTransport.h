#pragma once
// Local or mounted folders. Names are handled as bytes; a file is taken only
// when it stood still while read; outgoing files appear whole, by rename.

#include "transfer/Transport.h"

#include <sys/stat.h>

class TFolderTransport : public ITransport {
public:
    // log gets one line per collecting listing that names the entries left out.
    explicit TFolderTransport(std::function<void(const QString &)> log = {}) : m_log(std::move(log)) {}
    void Open() override {}
    QVector<TTransferEntry> List(const QString &folder, bool forCollect) override;
    void Put(const QString &folder, const QString &name, const QByteArray &bytes) override;
    std::optional<QByteArray> Get(const QString &folder, const TTransferEntry &entry, QString &why) override;
    TDeleteOutcome Delete(const QString &folder, const TTransferEntry &entry, QString &why) override;
    void Close() noexcept override {}

private:
    std::function<void(const QString &)> m_log;
};

// The same folder: equal cleaned paths ignoring letter case, or (for existing
// folders) the same device and inode.
bool SameLocalFolder(const QString &a, const QString &b);

// Changes what the folder transport reads of each file (its times, say, as a
// file system with whole seconds or a file server whose clock runs behind
// gives them); tests stand in for such storage. Empty: as read.
void SetFolderFileInfoFilter(std::function<void(struct stat &)> filter);
