// The About box: its lines from the program's version values, including
// missing keys and no values at all.

#include "AppFixture.h"
#include "ModalHelper.h"

#include "app/AboutProgram.h"
#include "app/ProgramDialogs.h"
#include "app/ViewerRules.h"

#include <QLabel>
#include <QMap>
#include <QPushButton>

namespace {
// Value returns a null QString for any key absent from the map, which is how tests model a missing
// version key.
class FakeVersion : public IVersionResource {
public:
    bool readable = true;
    QMap<QString, QString> values;
    bool Readable() const override { return readable; }
    QString Value(const QString &key) const override { return values.value(key); }
};
} // namespace

class TestAbout : public AppTestBase {
    Q_OBJECT

    static QString Text(QWidget &w, const char *name)
    {
        // Looks up a QLabel child by its object name and returns its text.
        return w.findChild<QLabel *>(QLatin1String(name))->text();
    }

private slots:
    // Each test runs inside a fresh scene from AppTestBase.
    void init() { SetUpScene(); }
    void cleanup() { TearDownScene(); }

    void builtInValues()
    {
        // The built-in resource has no "Comments" key, so that value is null, not merely empty.
        TBuiltInVersion v;
        QCOMPARE(v.Value(QStringLiteral("ProductName")), QStringLiteral("Tevix Link"));
        QCOMPARE(v.Value(QStringLiteral("ProductVersion")), QStringLiteral("1.2.0.45"));
        QCOMPARE(v.Value(QStringLiteral("FileVersion")), QStringLiteral("1.2.0.45"));
        for (const char *key : {"CompanyName", "LegalCopyright", "LegalTrademarks"})
            QVERIFY2(!v.Value(QLatin1String(key)).isEmpty(), key);
        QVERIFY(v.Value(QStringLiteral("Comments")).isNull());
    }

    void lines_data()
    {
        // The rows show how the version text is split. Text from "Build" onward goes to labBuild,
        // and the rest follows "Version " unchanged, blanks included; for example, "2.0 Build 17"
        // gives "Version 2.0 " and "Build 17". A missing value gives "Version Value " with "Not
        // Available".
        QTest::addColumn<QString>("productVersion");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::newRow("plain") << QStringLiteral("1.2.0.45") << QStringLiteral("Version 1.2.0.45") << QString();
        QTest::newRow("with a build") << QStringLiteral("2.0 Build 17") << QStringLiteral("Version 2.0 ")
                                      << QStringLiteral("Build 17");
        QTest::newRow("leading blank") << QStringLiteral(" 1.0") << QStringLiteral("Version  1.0") << QString();
        QTest::newRow("trailing blank") << QStringLiteral("2.0 ") << QStringLiteral("Version 2.0 ") << QString();
        QTest::newRow("missing") << QString() << QStringLiteral("Version Value ")
                                 << QStringLiteral("Not Available");
    }
    void lines()
    {
        QFETCH(QString, productVersion);
        QFETCH(QString, version);
        QFETCH(QString, build);
        FakeVersion v;
        v.values = {{QStringLiteral("ProductName"), QStringLiteral("Tevix Link")},
                    {QStringLiteral("LegalCopyright"), QStringLiteral("(C) makers")},
                    {QStringLiteral("LegalTrademarks"), QStringLiteral("TL")}};
        // A null value leaves the key out entirely, so Value returns null; this is the "missing"
        // row.
        if (!productVersion.isNull())
            v.values[QStringLiteral("ProductVersion")] = productVersion;
        TformAbout w;
        w.LoadVersionInfo(v);
        QCOMPARE(Text(w, "labVersion"), version);
        QCOMPARE(Text(w, "labBuild"), build);
        QCOMPARE(w.windowTitle(), QStringLiteral("About Tevix Link"));
        QCOMPARE(Text(w, "labProductName"), QStringLiteral("Tevix Link"));
        QCOMPARE(Text(w, "labCopyright"), QStringLiteral("(C) makers"));
        QCOMPARE(Text(w, "labTradeMarks"), QStringLiteral("Trademarks: TL"));
        // CompanyName is missing in every row.
        QCOMPARE(Text(w, "labCompanyName"), QStringLiteral("A product of Value Not Available"));
    }

    // With an unreadable resource only labVersion changes; the title and product name keep what
    // the form showed before loading.
    void noResourceChangesOnlyTheVersionLine()
    {
        FakeVersion v;
        v.readable = false;
        TformAbout w;
        const QString title = w.windowTitle();
        const QString product = Text(w, "labProductName");
        w.LoadVersionInfo(v);
        QCOMPARE(Text(w, "labVersion"), QStringLiteral("No version infomation found"));
        QCOMPARE(w.windowTitle(), title);
        QCOMPARE(Text(w, "labProductName"), product);
    }

    void showAbout_data()
    {
        QTest::addColumn<bool>("additional");
        QTest::newRow("plain") << false;
        QTest::newRow("additional copyright") << true;
    }
    void showAbout()
    {
        QFETCH(bool, additional);
        // The watch runs on the About dialog while it is modal, checks it, takes a screenshot and
        // clicks Close, so ShowAbout can return; Seen confirms the dialog appeared at all.
        const ModalWatch watch([&](QWidget *modal) {
            QCOMPARE(modal->windowTitle(), QStringLiteral("About Tevix Link"));
            QCOMPARE(Text(*modal, "labVersion"), QStringLiteral("Version 1.2.0.45"));
            QCOMPARE(modal->findChild<QLabel *>(QStringLiteral("labAdditionalCopyright"))->isVisible(), additional);
            QVERIFY(!modal->findChild<QLabel *>(QStringLiteral("Image1"))->pixmap().isNull());
            Shot(*modal, additional ? QStringLiteral("about-additional") : QStringLiteral("about"));
            modal->findChild<QPushButton *>(QStringLiteral("btnClose"))->click();
        });
        TProgramDialogs().ShowAbout(additional);
        QVERIFY(watch.Seen());
    }
};

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
