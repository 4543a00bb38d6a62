// Patients whose names are Greek or Cyrillic, on file in a practice database
// of the C locale (where upper() and lower() change ASCII letters only), come
// again in a partner's file: the pass finds each one, makes none again and
// refuses none.

#include "E2eFixture.h"
#include "E2eMessages.h"

using namespace e2e;

class TestNames : public QObject {
    Q_OBJECT

    Fixture fx;

private slots:
    void init() { fx.SetUp(); }
    void cleanup() { fx.TearDown(); }

    void greekAndCyrillicNamesOnFile()
    {
        QCOMPARE(fx.Value(QStringLiteral("SELECT datctype::text FROM pg_database WHERE datname = current_database()"))
                     .toString(),
                 QStringLiteral("C"));
        // Their codes were given by the practice: none can be made from
        // these letters. Born when Jane, whose other details the messages
        // carry, was.
        const QList<QPair<QByteArray, QByteArray>> names{{"Σαμαράς", "Anna"},
                                                         {"Соколов", "Anna"},
                                                         {"Παπαδόπουλος", "Νίκος"},
                                                         {"ΟΔΥΣΣΕΑΣ", "ΣΟΦΙΑ"},
                                                         {"Смирнов", "Анна"}};
        QStringList rows;
        for (int i = 0; i < names.size(); ++i)
            rows << QStringLiteral("('GR%1', '%2', '%3', '1980-02-14')")
                        .arg(i + 1)
                        .arg(QString::fromUtf8(names[i].first), QString::fromUtf8(names[i].second));
        fx.server->Exec(fx.alias, QStringLiteral("INSERT INTO patient (\"Code\", \"Last Name\", \"First Name\", \"Birth Date\") VALUES ")
                                      + rows.join(u','));

        // A byte-order mark: the file is UTF-8.
        QByteArray file = "\xEF\xBB\xBF";
        for (int i = 0; i < names.size(); ++i) {
            Patient p = Jane();
            p.id = "GR-" + QByteArray::number(i + 1);
            p.last = names[i].first;
            p.first = names[i].second;
            p.middle.clear();
            file += Charges("GR" + QByteArray::number(i + 1), p, {{"20260310", "97110", "1"}}, "M54.5");
        }
        fx.Drop("greek.hl7", file);
        const RunResult r = fx.Pass();
        const QList<LinkRow> incoming = fx.Messages(QStringLiteral("Incoming"));
        QCOMPARE(incoming.size(), 1);
        QCOMPARE(incoming[0].status, QStringLiteral("Processed"));
        QVERIFY2(!incoming[0].error, qPrintable(incoming[0].log));
        QVERIFY2(r.code == 0, qPrintable(r.all()));
        QCOMPARE(fx.Count(QStringLiteral("patient")), qint64(names.size()));
        QCOMPARE(fx.Rows(QStringLiteral("SELECT \"Patient Code\" FROM encounter ORDER BY \"Number\"")),
                 (QStringList{"GR1", "GR2", "GR3", "GR4", "GR5"}));
    }
};

QTEST_GUILESS_MAIN(TestNames)
#include "tst_names.moc"
