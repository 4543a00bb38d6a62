// The PostgreSQL driver warns once for every prepared statement it cannot free
// on a lost connection: the first warning is shown, its repeats are not, and
// every other message passes unchanged.

#include "data/SqliteDialect.h"
#include "data/TevixDbDatabase.h"

#include <QtTest>

namespace {
QStringList seen;
void capture(QtMsgType, const QMessageLogContext &, const QString &text)
{
    seen << text;
}
} // namespace

class TestDriverWarnings : public QObject {
    Q_OBJECT

private slots:
    void repeatedFreeWarningsAreShownOnce()
    {
        qInstallMessageHandler(capture);
        // The program's first database puts the filter in front of the handler.
        { TDatabase db(std::make_unique<TSqliteDialect>()); }
        for (int i = 0; i < 40; ++i)
            qWarning("Unable to free statement: no connection to the server.");
        qWarning("another warning");
        qWarning("another warning");
        qInstallMessageHandler(nullptr);
        QCOMPARE(seen.count(QStringLiteral("Unable to free statement: no connection to the server.")), 1);
        QCOMPARE(seen.count(QStringLiteral("another warning")), 2);
    }
};

QTEST_GUILESS_MAIN(TestDriverWarnings)
#include "tst_driverwarnings.moc"
