// Transfers one partner of the link database in TEVIX_LINK_HOME, as a pass does.
//   transfer_runner <partner code> [<point> <n> [<files per commit>]]
// With a point ("stored", "deleted", "uploaded") it kills itself with SIGKILL
// when the job reaches that point for the n-th time: no destructor runs,
// nothing is closed, as when the process is killed from outside.

#include "core/TevixPaths.h"
#include "data/dmHL7Server.h"
#include "transfer/FolderTransport.h"
#include "transfer/TransferHL7Message.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {
class KillAt : public ITransferHook {
public:
    KillAt(QByteArray point, int n) : m_point(std::move(point)), m_left(n) {}
    void Reached(const char *point) override
    {
        if (m_point == point && --m_left == 0)
            std::raise(SIGKILL);
    }

private:
    QByteArray m_point;
    int m_left;
};
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: transfer_runner <partner code> [<point> <n> [<files per commit>]]\n");
        return 2;
    }
    if (argc == 5)
        SetTransferBatchSize(std::atoi(argv[4]));
    SetTransferSettleMs(0);
    std::unique_ptr<KillAt> hook;
    if (argc >= 4) {
        hook = std::make_unique<KillAt>(QByteArray(argv[2]), std::atoi(argv[3]));
        SetTransferHook(hook.get());
    }
    TDataServicesHL7 dm;
    dm.OpenTables();
    if (!dm.tblPartner.FindKey({QString::fromLocal8Bit(argv[1])})) {
        std::fprintf(stderr, "no partner %s\n", argv[1]);
        return 2;
    }
    // As a polling pass runs it: the first look ahead, in a round.
    TTransferRound round;
    TakeFirstLook(dm.tblPartner);
    const bool ok = TransferPartnerMessages(dm.tblPartner, nullptr, false);
    SetTransferHook(nullptr);
    return ok ? 0 : 1;
}
