// The grid model over a table: rows by id on demand, kept up to date by
// appends, trims and clears without reloading.

#include "AppFixture.h"
#include "FixedClock.h"

#include "app/TableGridModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

// Tests a grid model built over the ActivityLog table, read through its "By Date Created" index,
// with a Description column and a "Log" column whose text a lambda takes from "Message Number" and
// which is marked as a link. Each test gets a fresh LinkFixture and model from init. Tests store
// log entries under a FixedClock, fill the model with Reload, change the table, then call Sync.
// They compare the shown Description texts, the row signals and FullReloads to check that Sync
// kept up without a full reload. Some tests attach a QAbstractItemModelTester so QtTest reports
// broken model rules.
class TestGridModel : public QObject {
    Q_OBJECT

    std::unique_ptr<LinkFixture> link;
    std::unique_ptr<TTableGridModel> model;

    // Reads column 0 of each row through index().data(), giving the Description texts in the
    // model's row order for comparing with expected lists.
    QStringList Shown() const
    {
        QStringList out;
        for (int r = 0; r < model->rowCount(); ++r)
            out << model->index(r, 0).data().toString();
        return out;
    }

private slots:
    void init()
    {
        link = std::make_unique<LinkFixture>();
        QVector<TGridColumn> columns{TGridColumn::Field(QStringLiteral("Description"), QStringLiteral("Description"))};
        TGridColumn number;
        number.Title = QStringLiteral("Log");
        number.Link = true;
        // The text is computed per row from the dataset handed in, so the row stored with number 1
        // shows "1" in column 1.
        number.Text = [](TDataSet &ds) { return ds.FieldByName(QStringLiteral("Message Number")).AsString(); };
        columns << number;
        model = std::make_unique<TTableGridModel>(link->dm->HL7Database(), QStringLiteral("ActivityLog"),
                                                  QStringLiteral("By Date Created"), columns);
    }
    void cleanup()
    {
        // Reset in the reverse order of creation, so the model goes before the fixture whose
        // database it was given.
        model.reset();
        link.reset();
    }

    void readsRowsByIdInIndexOrder()
    {
        // "later" is stored first at the later time 45000.5 and "earlier" second at 45000.25, so
        // the expected order earlier, later shows rows follow the index, not insertion.
        FixedClock clock(45000.5);
        link->dm->AddToLog(QStringLiteral("later"), 2);
        clock.Set(45000.25);
        link->dm->AddToLog(QStringLiteral("earlier"), 1);
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        model->Reload();
        QCOMPARE(Shown(), (QStringList{"earlier", "later"}));
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Log"));
        QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("1"));
        QVERIFY(model->index(0, 1).data(TTableGridModel::LinkRole).toBool());
        QVERIFY(!model->index(0, 0).data(TTableGridModel::LinkRole).toBool());
        // The id from RowIdRole, RowId and RowOfId must agree: the id of row 1 maps back to row 1.
        const qint64 id = model->index(1, 0).data(TTableGridModel::RowIdRole).toLongLong();
        QCOMPARE(model->RowId(1), id);
        QCOMPARE(model->RowOfId(id), 1);
        // The shared cursor of the log is not moved by reading rows.
        link->dm->tblActivityLog.Last();
        const qint64 standing = link->dm->tblActivityLog.RecordId();
        model->index(0, 0).data();
        QCOMPARE(link->dm->tblActivityLog.RecordId(), standing);
    }

    void syncAppendsTrimsAndClearsWithoutReload()
    {
        FixedClock clock(45000.0);
        // Each entry advances the clock 0.001, so creation times strictly rise and e0, e1, e2
        // index in storing order.
        for (int i = 0; i < 3; ++i) {
            clock.Advance(0.001);
            link->dm->AddToLog(QStringLiteral("e%1").arg(i), 0);
        }
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        model->Reload();
        const int reloads = model->FullReloads();
        // The spies start after Reload, so they count only what the Sync calls emit.
        QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);

        clock.Advance(0.001);
        link->dm->AddToLog(QStringLiteral("e3"), 0);
        model->Sync();
        QCOMPARE(Shown(), (QStringList{"e0", "e1", "e2", "e3"}));
        QCOMPARE(inserted.count(), 1);

        // At the cap each append takes the oldest entry out.
        link->dm->SetActivityLogCap(4);
        clock.Advance(0.001);
        link->dm->AddToLog(QStringLiteral("e4"), 0);
        clock.Advance(0.001);
        link->dm->AddToLog(QStringLiteral("e5"), 0);
        model->Sync();
        QCOMPARE(Shown(), (QStringList{"e2", "e3", "e4", "e5"}));
        // With the cap at 4, e4 pushes out e0 and e5 pushes out e1, yet one Sync reports both in a
        // single rowsRemoved, with no full reload.
        QCOMPARE(removed.count(), 1);
        QCOMPARE(model->FullReloads(), reloads);

        model->Sync(); // nothing new: nothing changes
        // The second insertion was e4 and e5 together at the previous Sync; the empty Sync added
        // none, so the count stays at 2.
        QCOMPARE(inserted.count(), 2);

        link->dm->ClearActivityLog();
        // Clearing the table empties the model through Sync alone, and a later append then shows
        // as the only row.
        model->Sync();
        QCOMPARE(model->rowCount(), 0);
        clock.Advance(0.001);
        link->dm->AddToLog(QStringLiteral("after"), 0);
        model->Sync();
        QCOMPARE(Shown(), QStringList{QStringLiteral("after")});
    }

    void manyRowsGoneFromTheFront()
    {
        FixedClock clock(45000.0);
        TDatabase &db = link->dm->HL7Database();
        // All 500 entries go in one transaction, each 0.0001 later than the one before.
        db.StartTransaction();
        for (int i = 0; i < 500; ++i) {
            clock.Advance(0.0001);
            link->dm->AddToLog(QStringLiteral("e%1").arg(i), 0);
        }
        db.Commit();
        model->Reload();
        const int reloads = model->FullReloads();
        // One statement deletes e0 through e449, leaving 50 rows that start at e450; Sync must
        // drop the 450 front rows without a full reload.
        db.ExecSQL(QStringLiteral("DELETE FROM ActivityLog WHERE Description IN (%1)")
                       .arg([] {
                           QStringList names;
                           for (int i = 0; i < 450; ++i)
                               names << QStringLiteral("'e%1'").arg(i);
                           return names.join(QLatin1Char(','));
                       }()));
        model->Sync();
        QCOMPARE(model->rowCount(), 50);
        QCOMPARE(Shown().first(), QStringLiteral("e450"));
        QCOMPARE(model->FullReloads(), reloads);
    }

    void clockSetBackStillShowsIndexOrder()
    {
        FixedClock clock(45000.5);
        link->dm->AddToLog(QStringLiteral("noon"), 0);
        model->Reload();
        // "morning" is stored after "noon" but dated earlier, so Sync must place it before "noon"
        // rather than append it at the end.
        clock.Set(45000.25);
        link->dm->AddToLog(QStringLiteral("morning"), 0);
        model->Sync();
        QCOMPARE(Shown(), (QStringList{"morning", "noon"}));
    }

    void filterKeepsToItsRows()
    {
        FixedClock clock(45000.0);
        for (int n : {1, 0, 2}) {
            clock.Advance(0.001);
            link->dm->AddToLog(QStringLiteral("n%1").arg(n), n);
        }
        // The bound 0 keeps rows with Message Number above 0, so n0 is left out; SetFilter fills
        // the model itself, as no Reload follows.
        model->SetFilter(QStringLiteral("\"Message Number\" > ?"), {0});
        QCOMPARE(Shown(), (QStringList{"n1", "n2"}));
        clock.Advance(0.001);
        link->dm->AddToLog(QStringLiteral("n0 again"), 0);
        clock.Advance(0.001);
        link->dm->AddToLog(QStringLiteral("n3"), 3);
        // Sync holds new rows to the filter: "n0 again" with number 0 stays out and n3 is
        // appended.
        model->Sync();
        QCOMPARE(Shown(), (QStringList{"n1", "n2", "n3"}));
    }

    void closedDatabaseShowsNothing()
    {
        link->dm->AddToLog(QStringLiteral("one"), 0);
        model->Reload();
        QCOMPARE(model->rowCount(), 1);
        link->dm->CloseLinkSession();
        // With the link session closed, Sync empties the model rather than keeping the row it
        // held.
        model->Sync();
        QCOMPARE(model->rowCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestGridModel)
#include "tst_gridmodel.moc"
