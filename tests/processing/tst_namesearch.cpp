// The name searches' condition on the case-blind index against the UPPER
// comparison that decides, on practice databases of the locales practices
// run: the C locale (the stand-in's), C.UTF-8, and ICU's root and Turkish.
// For every character of the Basic Multilingual Plane, in words and alone,
// the foldings that change a text's length (ß and SS, ΐ, ﬅ) and characters
// that show nothing (U+FEFF), no row the comparison finds is left out by the
// condition. The import then finds, on each, exactly the rows the comparison
// alone (the earlier search) finds.

#include "ImportFixture.h"

#include "data/PracticeFields.h"
#include "processing/CommonFunctions.h"
#include "processing/NameSearch.h"
#include "processing/RecordKeys.h"

#include <QSet>
#include <QSqlQuery>

using namespace importmsg;

namespace {

// Names whose case folding is out of the ordinary; each is searched for and
// stored alike.
const QStringList Tricky{
    // Greek and Cyrillic names (capitals and small letters, final sigma).
    "Σαμαράς", "ΣΑΜΑΡΑΣ", "σαμαρας", "Παπαδόπουλος", "ΠΑΠΑΔΌΠΟΥΛΟΣ", "Νίκος", "ΝΊΚΟΣ", "ΟΔΥΣΣΕΑΣ", "Οδυσσέας", "ΣΟΦΙΑ",
    "Σοφία", "Соколов", "СОКОЛОВ", "Смирнов", "СМИРНОВ", "Анна", "АННА", "Ѣ", "Ꙋ", "ꙋ", "Ṡ", "ẛ", "ϴ", "ϑ", "θ",
    // Foldings that change the length.
    "Strauß", "STRAUSS", "Strauss", "STRAUß", "Weiß", "WEISS", "Weiss", "Großkasse", "GROSSKASSE", "Grosskasse",
    "GROẞKASSE", "ΐ", "\u1FD3", "Ϊ́", "ΰ", "\u1FE3", "Ϋ́", "ﬅ", "ﬆ", "ST", "st", "ſt", "ﬀ", "FF", "ﬃ", "FFI", "ŉ",
    "ʼN", "ǰ", "J̌", "ᾳ", "ΑΙ", "Aﬁ",
    // Dotted and dotless i, long s, the Kelvin sign.
    "İstanbul", "ISTANBUL", "istanbul", "ıstanbul", "i̇stanbul", "KILIÇ", "Kılıç", "kiliç", "ſmith", "\u212Aelvin",
    // Characters that show nothing, inside and around a name.
    "Sm\uFEFFith", "SM\uFEFFITH", "sm\uFEFFith", "\uFEFFSmith", "Smith\uFEFF", "Smi\u200Dth", "Smi\u00ADth",
    "Smi\u200Bth", "O'Neil", "O''NEIL"};

struct Locale {
    const char *name;
    QString clause; // empty: the stand-in's own template (C)
};

} // namespace

class TestNameSearch : public QObject {
    Q_OBJECT

private:
    ImportFixture fx;

    // The test's practice database in the given locale, the partner's too.
    void UseLocale(const QString &clause)
    {
        if (clause.isEmpty())
            return;
        fx.server->DropDatabase(fx.alias);
        fx.alias = fx.server->CreatePracticeDatabaseWithLocale(clause);
        TTable &p = fx.link->tblPartner;
        QVERIFY(p.FindKey({QStringLiteral("SUM")}));
        p.Edit();
        p.FieldByName(QStringLiteral("Data Name")).SetAsString(fx.alias);
        p.Post();
    }

    static void AddLocales()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("C") << QString();
        QTest::newRow("C.UTF-8") << QStringLiteral("LOCALE 'C.UTF-8'");
        QTest::newRow("ICU root") << QStringLiteral("LOCALE_PROVIDER icu ICU_LOCALE 'und' LOCALE 'C'");
        QTest::newRow("ICU Turkish") << QStringLiteral("LOCALE_PROVIDER icu ICU_LOCALE 'tr-TR' LOCALE 'C'");
    }

private slots:
    void init() { fx.SetUp(QString::fromLatin1(QTest::currentTestFunction())); }
    void cleanup() { fx.TearDown(); }

    void conditionKeepsEveryRowUpperFinds_data() { AddLocales(); }

    // Every text searched for against every text stored: each pair that
    // UPPER makes equal has the stored text's lower() among the spellings
    // the search names (compared as the server's IN compares: exactly).
    void conditionKeepsEveryRowUpperFinds()
    {
        QFETCH(QString, locale);
        UseLocale(locale);
        auto db = fx.server->Connect(fx.alias);
        const TCaseFolding folding = db->Dialect().CaseFolding(*db, {PracticeSchema::Patient::TableName});
        QVERIFY(folding.Mapping);
        QVERIFY(folding.OwnCollation.isEmpty());

        db->ExecText(QStringLiteral("CREATE TEMP TABLE names (w text)"));
        // Every character alone, and each one that upper() or lower()
        // changes inside words: before and after a letter, after a Greek
        // capital (sigma's end of word) and doubled.
        db->ExecText(QStringLiteral("INSERT INTO names SELECT chr(g) FROM generate_series(1, 65535) g "
                                    "WHERE g < 55296 OR g > 57343"));
        db->ExecText(QStringLiteral("INSERT INTO names SELECT b || chr(g) || a FROM generate_series(1, 65535) g, LATERAL "
                                    "(VALUES ('a', ''), ('', 'a'), ('Α', ''), ('Α', 'Α'), (chr(g), '')) AS c(b, a) "
                                    "WHERE (g < 55296 OR g > 57343) AND (upper(chr(g)) <> chr(g) OR lower(chr(g)) <> chr(g))"));
        QVariantList tricky;
        QStringList marks;
        for (const QString &name : Tricky) {
            tricky << name << UpperCaseAZ(name);
            marks << QStringLiteral("(?)") << QStringLiteral("(?)");
        }
        db->Run(QStringLiteral("INSERT INTO names VALUES ") + marks.join(u',') + QStringLiteral(""), tricky).finish();

        QSqlQuery pairs = db->RunText(QStringLiteral("SELECT n.w, lower(s.w) FROM (SELECT DISTINCT w FROM names) n "
                                                     "JOIN names s ON upper(s.w) = upper(n.w)"));
        QHash<QString, QSet<QString>> spellings;
        qint64 checked = 0;
        QSet<QString> searched, withoutCondition;
        QStringList missed;
        while (pairs.next()) {
            const QString literal = pairs.value(0).toString();
            auto found = spellings.find(literal);
            if (found == spellings.end()) {
                const QStringList list = NameSearch::Spellings(*folding.Mapping, literal);
                found = spellings.insert(literal, QSet<QString>(list.begin(), list.end()));
                if (list.isEmpty())
                    withoutCondition.insert(literal);
            }
            searched.insert(literal);
            if (found->isEmpty())
                continue;
            ++checked;
            const QString lower = pairs.value(1).toString();
            if (!found->contains(lower) && missed.size() < 40)
                missed << QStringLiteral("%1 misses %2 (%3)")
                              .arg(literal, lower, QString::number(lower.isEmpty() ? 0 : lower.at(0).unicode(), 16));
        }
        pairs.finish();
        QVERIFY2(missed.isEmpty(), qPrintable(missed.join(u'\n')));
        // The condition stays for nearly every name: only names the mapping
        // cannot tell (a combining dot above, lone surrogates) go without.
        QVERIFY2(checked > 60000, qPrintable(QString::number(checked)));
        QVERIFY2(withoutCondition.size() * 100 < searched.size(), qPrintable(QString::number(withoutCondition.size())));
        for (const QString &latin : {QStringLiteral("SMITH"), QStringLiteral("CHRISTIANSEN"), QStringLiteral("O'NEIL")})
            QVERIFY2(!NameSearch::Spellings(*folding.Mapping, latin).isEmpty(), qPrintable(latin));
    }

    void importFindsWhatUpperFinds_data() { AddLocales(); }

    // The whole import against the earlier search (the UPPER comparison
    // alone) on the same names: a message finds a stored row exactly when
    // that comparison does, otherwise it makes its own; the same names sent
    // again find what the first messages made or found.
    void importFindsWhatUpperFinds()
    {
        QFETCH(QString, locale);
        UseLocale(locale);
        fx.SetOption(QStringLiteral("Allow Data Edit"), true);
        const QList<QPair<QString, QString>> cases{
            {"Σαμαράς", "Σαμαράς"}, {"ΣΑΜΑΡΑΣ", "Σαμαράς"}, {"Σαμαρας", "ΣΑΜΑΡΑΣ"}, {"Соколов", "Соколов"},
            {"СОКОЛОВ", "Соколов"}, {"Παπαδόπουλος", "Παπαδόπουλος"}, {"ΟΔΥΣΣΕΑΣ", "ΟΔΥΣΣΕΑΣ"},
            {"Οδυσσεας", "ΟΔΥΣΣΕΑΣ"}, {"Смирнов", "Смирнов"}, {"Strauß", "STRAUSS"}, {"STRAUSS", "Strauß"},
            {"Weiss", "Weiß"}, {"Weiß", "WEISS"}, {"Kılıç", "KILIÇ"}, {"KILIÇ", "kılıç"}, {"Sm\uFEFFith", "Sm\uFEFFith"},
            {"SM\uFEFFITH", "sm\uFEFFith"}, {"ΐ", "\u1FD3"}, {"ﬅ", "ﬆ"}, {"Ꙋ", "ꙋ"}, {"Smith", "smith"}};
        // Each stored name under a first name of its own, which keeps the
        // cases apart.
        auto quoted = [](QString text) { return text.replace(u'\'', QStringLiteral("''")); };
        auto first = [](int i) { return QStringLiteral("Anna%1").arg(i + 1); };
        QStringList values;
        for (int i = 0; i < cases.size(); ++i)
            values << QStringLiteral("('S%1', '%2', '%3')").arg(i + 1).arg(quoted(cases[i].first), first(i));
        fx.Exec(QStringLiteral("INSERT INTO patient (\"Code\", \"Last Name\", \"First Name\") VALUES ") + values.join(u','));

        for (int round = 1; round <= 2; ++round) {
            // The earlier search's verdict on each name as the import sends it.
            QList<qint64> rowsBefore;
            QList<QString> foundBefore;
            QStringList segments;
            for (int i = 0; i < cases.size(); ++i) {
                const QString literal = quoted(UpperCaseAZ(NameCase(cases[i].second)));
                const QString where = QStringLiteral("\"First Name\" = '%1'").arg(first(i));
                rowsBefore << fx.Count(QStringLiteral("patient"), where);
                foundBefore << fx.Value(QStringLiteral("SELECT string_agg(\"Code\", ',') FROM patient WHERE %1 AND "
                                                       "UPPER(\"Last Name\") = UPPER('%2')")
                                            .arg(where, literal))
                                   .toString();
                QVERIFY(!foundBefore.last().contains(u','));
                const Person p{QStringLiteral("R%1-%2").arg(round).arg(i + 1), cases[i].second, first(i), QString(),
                               QString(), QString(), QString()};
                segments << Msh(QStringLiteral("C%1").arg(i + 1), QStringLiteral("ADT^A04")) << Evn() << Pid(p);
            }
            const qint64 number = fx.AddMessage("\xEF\xBB\xBF" + segments.join(u'\r').toUtf8() + '\r');
            fx.Run();
            const auto row = fx.Message(number);
            QVERIFY2(!row.error, qPrintable(row.log));
            for (int i = 0; i < cases.size(); ++i) {
                const QString code =
                    fx.Value(QStringLiteral("SELECT \"Code\" FROM patient WHERE \"HL7 ID\" = 'R%1-%2'").arg(round).arg(i + 1))
                        .toString();
                const QString what = QStringLiteral("round %1: %2 stored, %3 sent: %4 found, %5 before")
                                         .arg(round)
                                         .arg(cases[i].first, cases[i].second, code, foundBefore[i]);
                QVERIFY2(!code.isEmpty(), qPrintable(what));
                if (foundBefore[i].isEmpty())
                    QVERIFY2(code != QStringLiteral("S%1").arg(i + 1), qPrintable(what));
                else
                    QVERIFY2(code == foundBefore[i], qPrintable(what));
                QVERIFY2(fx.Count(QStringLiteral("patient"), QStringLiteral("\"First Name\" = '%1'").arg(first(i)))
                             == rowsBefore[i] + (foundBefore[i].isEmpty() ? 1 : 0),
                         qPrintable(what));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestNameSearch)
#include "tst_namesearch.moc"
