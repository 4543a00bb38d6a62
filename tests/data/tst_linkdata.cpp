// The link data module: program options, password hash and login, the capped
// activity log, the first-user check and closing the session.

#include "FixedClock.h"
#include "LinkDataFixture.h"
#include "data/CreateHL7Data.h"
#include "core/Seam.h"
#include "core/TevixPaths.h"
#include "core/UserPrompt.h"
#include "data/dmHL7Server.h"

#include <sys/stat.h>

#include <QDir>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QSqlQuery>
#include <QtTest>

namespace {
// Records every welcome and every editor call as the login name plus whether deletion was allowed.
// When saveLogin is set, it adds that user the way a real editor would, so CreatedFirstUser then
// finds a user.
class FakeDialogs : public IFirstUserDialogs {
public:
    explicit FakeDialogs(TDataServicesHL7 &dm) : m_dm(dm) {}
    QString saveLogin; // what the editor saves; empty: the user cancels
    int welcomes = 0;
    QStringList editorCalls;

    void ShowWelcome() override { ++welcomes; }
    QString EditUser(const QString &loginName, bool allowDelete) override
    {
        editorCalls << loginName + (allowDelete ? QStringLiteral("|delete") : QStringLiteral("|no delete"));
        if (saveLogin.isEmpty())
            return QString();
        // Posts through the same tblUsers that the module checks, storing the hashed password,
        // because LoginUser compares hashes.
        TTable &users = m_dm.tblUsers;
        users.Append();
        users.FieldByName(QStringLiteral("Login Name")).SetAsString(saveLogin);
        users.FieldByName(QStringLiteral("Password")).SetAsString(TDataServicesHL7::GetHash(QStringLiteral("pw")));
        users.Post();
        return saveLogin;
    }

private:
    TDataServicesHL7 &m_dm;
};
} // namespace

// init gives each test function its own data folder, named after that function, so no test sees
// another test's rows.
class TestLinkData : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TDataServicesHL7> m_dm;

    // Bypasses the SetAppOption accessors so the readers can be given any stored text. With an
    // invalid QVariant, the row is posted with Value never set.
    void setRawOption(const QString &property, const QVariant &value)
    {
        TTable &t = m_dm->tblProgramOptions;
        t.Append();
        t.FieldByName(QStringLiteral("Property")).SetAsString(property);
        if (value.isValid())
            t.FieldByName(QStringLiteral("Value")).SetAsString(value.toString());
        t.Post();
    }

    // Refreshes the table before counting, so the count comes from the table's current rows.
    int optionRows()
    {
        m_dm->tblProgramOptions.Refresh();
        return m_dm->tblProgramOptions.RecordCount();
    }

    // Stores the hash of the password, which is the form LoginUser compares the typed password
    // against.
    void addUser(const QString &login, const QString &fullName, const QString &password)
    {
        TTable &t = m_dm->tblUsers;
        t.Append();
        t.FieldByName(QStringLiteral("Login Name")).SetAsString(login);
        t.FieldByName(QStringLiteral("Full Name")).SetAsString(fullName);
        t.FieldByName(QStringLiteral("Password")).SetAsString(TDataServicesHL7::GetHash(password));
        t.Post();
    }

    // Uses a separate query ordered by Number, so the list shows every stored entry in that order,
    // wherever tblActivityLog's cursor stands.
    QStringList logDescriptions()
    {
        QStringList out;
        TQuery q(m_dm->HL7Database(), QStringLiteral("SELECT \"Description\" FROM ActivityLog ORDER BY \"Number\""));
        q.Open();
        while (!q.Eof()) {
            out << q.FieldByName(QStringLiteral("Description")).AsString();
            q.Next();
        }
        return out;
    }

private slots:
    void init()
    {
        m_dm = OpenLinkData(DataFolder() + u'/' + QString::fromLatin1(QTest::currentTestFunction()));
    }

    // The dialog provider is cleared before m_dm is dropped because firstUserCheck installs a
    // FakeDialogs that lives on its own stack frame. Leaving that provider installed would point
    // the next test at a destroyed object.
    void cleanup()
    {
        TDataServicesHL7::SetFirstUserDialogs(nullptr);
        m_dm.reset();
    }

    // DataServicesHL7 keeps pointing at the first module opened. Building a second module while
    // the first is alive does not take it over.
    void globalInstance()
    {
        QCOMPARE(DataServicesHL7, m_dm.get());
        TDataServicesHL7 second;
        QCOMPARE(DataServicesHL7, m_dm.get());
    }

    // Only a stored T or t reads true. Any other text, including True, Y, an empty value, an unset
    // value, or "T " with a trailing blank, reads false whatever the default is. The default is
    // used only when no row exists at all.
    void booleanOption_data()
    {
        QTest::addColumn<QString>("stored"); // "<none>": no row; "<null>": a row without a value
        QTest::addColumn<bool>("defaultValue");
        QTest::addColumn<bool>("expected");
        QTest::newRow("T") << "T" << false << true;
        QTest::newRow("lower t") << "t" << false << true;
        QTest::newRow("F") << "F" << true << false;
        QTest::newRow("True is not T") << "True" << true << false;
        QTest::newRow("yes") << "yes" << true << false;
        QTest::newRow("Y") << "Y" << true << false;
        QTest::newRow("empty value") << "" << true << false;
        QTest::newRow("null value") << "<null>" << true << false;
        QTest::newRow("T with blank") << "T " << false << false;
        QTest::newRow("missing, default true") << "<none>" << true << true;
        QTest::newRow("missing, default false") << "<none>" << false << false;
    }

    void booleanOption()
    {
        QFETCH(QString, stored);
        QFETCH(bool, defaultValue);
        QFETCH(bool, expected);
        if (stored != QLatin1String("<none>"))
            setRawOption(QStringLiteral("Auto Start"), stored == QLatin1String("<null>") ? QVariant() : QVariant(stored));
        QCOMPARE(m_dm->GetAppOptionBoolean(QStringLiteral("Auto Start"), defaultValue), expected);
        // The property name is matched without letter case.
        QCOMPARE(m_dm->GetAppOptionBoolean(QStringLiteral("AUTO START"), defaultValue), expected);
    }

    // Once the session is closed, the boolean reader answers false instead of raising, even when
    // the default is true and the name does not exist.
    void booleanOptionReadsFalseWhenClosed()
    {
        m_dm->SetAppOptionBoolean(QStringLiteral("Auto Start"), true);
        QVERIFY(m_dm->GetAppOptionBoolean(QStringLiteral("Auto Start"), true));
        m_dm->CloseLinkSession();
        QVERIFY(!m_dm->tblProgramOptions.Active());
        QCOMPARE(m_dm->GetAppOptionBoolean(QStringLiteral("Auto Start"), true), false);
        QCOMPARE(m_dm->GetAppOptionBoolean(QStringLiteral("Missing"), true), false);
        // The other readers do not check and report the closed table.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, m_dm->GetAppOptionInteger(QStringLiteral("Polling Interval")));
    }

    // The second call differs only in letter case, so it edits the row the first call appended. A
    // count of 1 after each call shows no second row was added.
    void settersAppendOnceThenEdit()
    {
        m_dm->SetAppOptionBoolean(QStringLiteral("No ACK"), true);
        QCOMPARE(optionRows(), 1);
        m_dm->SetAppOptionBoolean(QStringLiteral("NO ack"), false);
        QCOMPARE(optionRows(), 1);
        QVERIFY(m_dm->tblProgramOptions.FindKey({QStringLiteral("no ack")}));
        // The row keeps the letter case of its first writer.
        QCOMPARE(m_dm->tblProgramOptions.FieldByName(QStringLiteral("Property")).AsString(), QStringLiteral("No ACK"));
        QCOMPARE(m_dm->tblProgramOptions.FieldByName(QStringLiteral("Value")).AsString(), QStringLiteral("F"));
        QVERIFY(m_dm->DoesPropertyExist(QStringLiteral("no ACK")));
        QVERIFY(!m_dm->DoesPropertyExist(QStringLiteral("Auto Start")));
    }

    // Both a missing row and a row with an empty value read 0. Integers are stored as decimal
    // text, as GetAppOptionString shows with "90". Text that is not a number raises EConvertError
    // instead of reading as 0. All four writes go to the one row.
    void integerOption()
    {
        QCOMPARE(m_dm->GetAppOptionInteger(QStringLiteral("Polling Interval")), 0);
        setRawOption(QStringLiteral("Polling Interval"), QString());
        QCOMPARE(m_dm->GetAppOptionInteger(QStringLiteral("Polling Interval")), 0);
        m_dm->SetAppOptionInteger(QStringLiteral("Polling Interval"), 90);
        QCOMPARE(m_dm->GetAppOptionInteger(QStringLiteral("polling interval")), 90);
        QCOMPARE(m_dm->GetAppOptionString(QStringLiteral("Polling Interval")), QStringLiteral("90"));
        m_dm->SetAppOptionInteger(QStringLiteral("Polling Interval"), -5);
        QCOMPARE(m_dm->GetAppOptionInteger(QStringLiteral("Polling Interval")), -5);
        m_dm->SetAppOptionString(QStringLiteral("Polling Interval"), QStringLiteral("abc"));
        QVERIFY_THROWS_EXCEPTION(EConvertError, m_dm->GetAppOptionInteger(QStringLiteral("Polling Interval")));
        QCOMPARE(optionRows(), 1);
    }

    void otherOptionKinds()
    {
        QCOMPARE(m_dm->GetAppOptionString(QStringLiteral("Name")), QString());
        // Sixty characters are stored as the first 40, which is the width of the Value column.
        m_dm->SetAppOptionString(QStringLiteral("Name"), QString(60, u'n'));
        QCOMPARE(m_dm->GetAppOptionString(QStringLiteral("Name")), QString(40, u'n')); // "Value" holds 40

        QCOMPARE(m_dm->GetAppOptionCurrency(QStringLiteral("Fee")), Currency());
        // Currency counts ten-thousandths, so "12.5" is 125000 units. A single negative unit is
        // written back as "-0.0001".
        m_dm->SetAppOptionCurrency(QStringLiteral("Fee"), Currency::fromString(QStringLiteral("12.5")));
        QCOMPARE(m_dm->GetAppOptionString(QStringLiteral("Fee")), QStringLiteral("12.5"));
        QCOMPARE(m_dm->GetAppOptionCurrency(QStringLiteral("Fee")), Currency::fromUnits(125000));
        m_dm->SetAppOptionCurrency(QStringLiteral("Fee"), Currency::fromUnits(-1));
        QCOMPARE(m_dm->GetAppOptionString(QStringLiteral("Fee")), QStringLiteral("-0.0001"));
        QCOMPARE(m_dm->GetAppOptionCurrency(QStringLiteral("Fee")), Currency::fromUnits(-1));
        // Money that binary floating point cannot hold stays exact.
        m_dm->SetAppOptionString(QStringLiteral("Fee"), QStringLiteral("90071992547.4099"));
        // The digits of the stored text with the point removed, 900719925474099, are the exact
        // unit count expected.
        QCOMPARE(m_dm->GetAppOptionCurrency(QStringLiteral("Fee")), Currency::fromUnits(900719925474099));

        QCOMPARE(m_dm->GetAppOptionDateTime(QStringLiteral("Last Run")), 0.0);
        const TDateTime when = EncodeDateTime(2024, 3, 10, 2, 30, 15, 123); // a DST gap in many zones
        // The stored text keeps milliseconds, as "2024-03-10 02:30:15.123" shows, and it reads
        // back as the same value. So 02:30 is not moved by any time-zone rule.
        m_dm->SetAppOptionDateTime(QStringLiteral("Last Run"), when);
        QCOMPARE(m_dm->GetAppOptionDateTime(QStringLiteral("Last Run")), when);
        QCOMPARE(m_dm->GetAppOptionString(QStringLiteral("Last Run")), QStringLiteral("2024-03-10 02:30:15.123"));
        // Texts stored by earlier runs read back as they were written.
        m_dm->SetAppOptionString(QStringLiteral("Last Run"), QStringLiteral("1999-12-31 23:59:59.999"));
        QCOMPARE(m_dm->GetAppOptionDateTime(QStringLiteral("Last Run")), EncodeDateTime(1999, 12, 31, 23, 59, 59, 999));
        m_dm->SetAppOptionString(QStringLiteral("Last Run"), QStringLiteral("0001-01-01 00:00:00.000"));
        // Year 1 round-trips: reading the stored text and writing the result back gives the same
        // text.
        const TDateTime first = m_dm->GetAppOptionDateTime(QStringLiteral("Last Run"));
        m_dm->SetAppOptionDateTime(QStringLiteral("Last Run"), first);
        QCOMPARE(m_dm->GetAppOptionString(QStringLiteral("Last Run")), QStringLiteral("0001-01-01 00:00:00.000"));
        // A value with no calendar date is refused, not stored as garbage.
        QVERIFY_THROWS_EXCEPTION(EConvertError, m_dm->SetAppOptionDateTime(QStringLiteral("Last Run"), 1e20));
        // The refused write leaves the earlier text stored.
        QCOMPARE(m_dm->GetAppOptionString(QStringLiteral("Last Run")), QStringLiteral("0001-01-01 00:00:00.000"));
        m_dm->SetAppOptionString(QStringLiteral("Last Run"), QStringLiteral("not a date"));
        QVERIFY_THROWS_EXCEPTION(EConvertError, m_dm->GetAppOptionDateTime(QStringLiteral("Last Run")));
    }

    // A name longer than "Property" (30) could never be stored whole: every
    // accessor refuses it, and nothing is stored cut.
    void optionNameLongerThanItsField()
    {
        // The first name has exactly 30 characters, the width of Property. The second has 31.
        const QString thirty(30, u'p');
        const QString longer = thirty + u'x';
        m_dm->SetAppOptionString(thirty, QStringLiteral("kept"));
        try {
            m_dm->SetAppOptionString(longer, QStringLiteral("other"));
            QFAIL("a 31-character option name was stored");
        } catch (const EDatabaseError &e) {
            // The message quotes only the first 30 characters followed by an ellipsis, U+2026, not
            // the whole name.
            QCOMPARE(e.message(), QStringLiteral("The option name \"%1\u2026\" is longer than 30 characters").arg(thirty));
        }
        // A name of a megabyte is named by its start, not echoed whole.
        try {
            m_dm->GetAppOptionString(QString(1 << 20, u'q'));
            QFAIL("a megabyte option name was looked up");
        } catch (const EDatabaseError &e) {
            QVERIFY2(e.message().size() < 120, qPrintable(e.message().left(200)));
            QVERIFY(e.message().contains(QString(30, u'q') + QChar(0x2026)));
        }
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, m_dm->GetAppOptionString(longer));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, m_dm->SetAppOptionBoolean(longer, true));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, m_dm->DoesPropertyExist(longer));
        // The refused calls leave the 30-character row as the only row, with its value intact. The
        // table is back in Browse state, so no Append or Edit was left open.
        QCOMPARE(m_dm->GetAppOptionString(thirty), QStringLiteral("kept"));
        QCOMPARE(optionRows(), 1);
        QCOMPARE(m_dm->tblProgramOptions.State(), TDataSetState::Browse);
    }

    // "administrator" must not log in as a stored "administra", and the user
    // editor learns before storing that the name does not fit.
    void loginNameLongerThanItsField()
    {
        // The stored name fills the 10-character field. A longer typed name must match in full, so
        // "administrator" fails, while the stored name in other letter case succeeds.
        addUser(QStringLiteral("administra"), QStringLiteral("Admin"), QStringLiteral("pw"));
        QVERIFY(!m_dm->LoginUser(QStringLiteral("administrator"), QStringLiteral("pw")));
        QVERIFY(!m_dm->IsLoggedIn());
        QVERIFY(m_dm->LoginUser(QStringLiteral("ADMINISTRA"), QStringLiteral("pw")));
        // CheckLoginName returns quietly for a name of 10 characters. For a longer one it raises
        // Exception, with the name and the limit in the message.
        m_dm->CheckLoginName(QStringLiteral("administra"));
        try {
            m_dm->CheckLoginName(QStringLiteral("administrator"));
            QFAIL("an 11-character login name was accepted");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("The login name \"administrator\" is longer than 10 characters"));
        }
    }

    // GetHash returns SHA-1 as 40 upper-case hex digits. The rows cover empty input and input that
    // spans two blocks.
    void sha1Hash_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("hash");
        QTest::newRow("abc") << "abc" << "A9993E364706816ABA3E25717850C26C9CD0D89D";
        QTest::newRow("empty") << "" << "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";
        QTest::newRow("two blocks") << "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"
                                    << "84983E441C3BD26EBAAE4AA1F95129E5E54670F1";
        // 8-bit text: one byte per character (e acute is 0xE9).
        QTest::newRow("8-bit") << QString(QChar(0xE9)) << "1599E9FA41EC68C80230491902786BEE889F5BCB";
    }

    // Length and case are checked before the full value, so a failure shows whether the format or
    // the digest is wrong.
    void sha1Hash()
    {
        QFETCH(QString, password);
        QFETCH(QString, hash);
        const QString got = TDataServicesHL7::GetHash(password);
        QCOMPARE(got.size(), 40);
        QCOMPARE(got, got.toUpper());
        QCOMPARE(got, hash);
    }

    // Two different six-character strings outside eight bits must hash differently from each other
    // and from six question marks. The stored user can log in only with the exact text.
    void hashKeepsCharactersBeyondEightBits()
    {
        // Such characters do not all collapse into one '?' byte.
        const QString cyrillic = QStringLiteral("\u043f\u0430\u0440\u043e\u043b\u044c");
        QVERIFY(TDataServicesHL7::GetHash(cyrillic) != TDataServicesHL7::GetHash(QStringLiteral("??????")));
        QVERIFY(TDataServicesHL7::GetHash(cyrillic) != TDataServicesHL7::GetHash(QStringLiteral("\u0444\u0430\u0440\u043e\u043b\u044c")));
        addUser(QStringLiteral("ivan"), QStringLiteral("Ivan"), cyrillic);
        QVERIFY(!m_dm->LoginUser(QStringLiteral("ivan"), QStringLiteral("??????")));
        QVERIFY(m_dm->LoginUser(QStringLiteral("ivan"), cyrillic));
    }

    void login()
    {
        addUser(QStringLiteral("jsmith"), QStringLiteral("John Smith"), QStringLiteral("Secret1"));
        addUser(QStringLiteral("ann"), QStringLiteral("Ann Lee"), QStringLiteral("pw"));
        QVERIFY(!m_dm->IsLoggedIn());
        // The login name is found without letter case; the stored one is kept.
        QVERIFY(m_dm->LoginUser(QStringLiteral("JSMITH"), QStringLiteral("Secret1")));
        QVERIFY(m_dm->IsLoggedIn());
        QCOMPARE(m_dm->UserCode(), QStringLiteral("jsmith"));
        QCOMPARE(m_dm->UserFullName(), QStringLiteral("John Smith"));
        QCOMPARE(m_dm->tblUsers.FieldByName(QStringLiteral("Login Name")).AsString(), QStringLiteral("jsmith"));
        // The password is compared exactly; a failed login logs out.
        QVERIFY(!m_dm->LoginUser(QStringLiteral("jsmith"), QStringLiteral("secret1")));
        QVERIFY(!m_dm->IsLoggedIn());
        QCOMPARE(m_dm->UserCode(), QString());
        QCOMPARE(m_dm->UserFullName(), QString());
        // "Ann" finds the stored "ann" without letter case.
        QVERIFY(m_dm->LoginUser(QStringLiteral("Ann"), QStringLiteral("pw")));
        // The unknown name fails and also logs out the user who was logged in just before.
        QVERIFY(!m_dm->LoginUser(QStringLiteral("nobody"), QStringLiteral("pw")));
        QVERIFY(!m_dm->IsLoggedIn());
        QVERIFY(!m_dm->LoginUser(QString(), QString()));
        QVERIFY(m_dm->LoginUser(QStringLiteral("ann"), QStringLiteral("pw")));
        m_dm->LogoutUser();
        QVERIFY(!m_dm->IsLoggedIn());
    }

    void activityLogEntries()
    {
        // While the FixedClock lives, both the log stamp and GetSystemDateTime report the fixed
        // moment, so they can be compared exactly. After AddToLog, the table's cursor stands on
        // the new entry, so its fields are read directly.
        const FixedClock clock(EncodeDateTime(2024, 5, 6, 7, 8, 9, 10));
        m_dm->AddToLog(QStringLiteral("Server started"), 0);
        TTable &log = m_dm->tblActivityLog;
        QCOMPARE(log.FieldByName(QStringLiteral("Description")).AsString(), QStringLiteral("Server started"));
        QCOMPARE(log.FieldByName(QStringLiteral("Number")).AsInteger(), 1);
        QCOMPARE(log.FieldByName(QStringLiteral("Date Created")).AsDateTime(), EncodeDateTime(2024, 5, 6, 7, 8, 9, 10));
        QCOMPARE(m_dm->GetSystemDateTime(), EncodeDateTime(2024, 5, 6, 7, 8, 9, 10));
        QVERIFY(log.FieldByName(QStringLiteral("Transmit Log")).IsNull());
        QCOMPARE(log.FieldByName(QStringLiteral("Log")).AsString(), QString());

        const QStringList lines{QStringLiteral("Transfer Starting..."), QStringLiteral("    Transfer Complete.")};
        // Each transmit line ends with \r\n, the last line included. Log reads "View" once there
        // is a transmit log, and also for a positive message number, as the next entry shows.
        m_dm->AddToLog(QStringLiteral("    Transfer Complete."), 0, &lines);
        QCOMPARE(log.FieldByName(QStringLiteral("Transmit Log")).AsString(),
                 QStringLiteral("Transfer Starting...\r\n    Transfer Complete.\r\n"));
        QCOMPARE(log.FieldByName(QStringLiteral("Log")).AsString(), QStringLiteral("View"));

        m_dm->AddToLog(QStringLiteral("message"), 7);
        QCOMPARE(log.FieldByName(QStringLiteral("Message Number")).AsInteger(), 7);
        QCOMPARE(log.FieldByName(QStringLiteral("Log")).AsString(), QStringLiteral("View"));

        // A long description goes on in a further entry, where the cursor stands.
        m_dm->AddToLog(QString(250, u'd'), 0);
        // 250 characters do not fit in one entry. The first entry takes 200, and the following
        // entry holds LogContinued plus the remaining 50. The cursor stands on that later entry.
        QCOMPARE(log.FieldByName(QStringLiteral("Description")).AsString(), LogContinued + QString(50, u'd'));
    }

    // "View" appears only when the transmit log is non-empty or the message number is above zero.
    // A zero or negative number with an empty log gives empty text.
    void logLinkText_data()
    {
        QTest::addColumn<QString>("transmitLog");
        QTest::addColumn<qint64>("message");
        QTest::addColumn<QString>("expected");
        QTest::newRow("neither") << "" << qint64(0) << "";
        QTest::newRow("transmit log only") << "x\r\n" << qint64(0) << "View";
        QTest::newRow("message only") << "" << qint64(1) << "View";
        QTest::newRow("negative message") << "" << qint64(-1) << "";
        QTest::newRow("both") << "x" << qint64(3) << "View";
    }

    void logLinkText()
    {
        QFETCH(QString, transmitLog);
        QFETCH(qint64, message);
        QFETCH(QString, expected);
        QCOMPARE(TDataServicesHL7::ActivityLogLink(transmitLog, message), expected);
    }

    void logCapRemovesOldest()
    {
        m_dm->SetActivityLogCap(5);
        for (int i = 1; i <= 5; ++i)
            m_dm->AddToLog(QStringLiteral("e%1").arg(i), 0);
        QCOMPARE(logDescriptions(), (QStringList{"e1", "e2", "e3", "e4", "e5"}));
        // At the cap of 5, each new entry removes exactly one oldest entry, so the count never
        // goes over 5.
        m_dm->AddToLog(QStringLiteral("e6"), 0);
        QCOMPARE(logDescriptions(), (QStringList{"e2", "e3", "e4", "e5", "e6"}));
        m_dm->AddToLog(QStringLiteral("e7"), 0);
        QCOMPARE(logDescriptions(), (QStringList{"e3", "e4", "e5", "e6", "e7"}));
        // The cursor stands on the newest entry.
        QCOMPARE(m_dm->tblActivityLog.FieldByName(QStringLiteral("Description")).AsString(), QStringLiteral("e7"));
        m_dm->tblActivityLog.Refresh();
        m_dm->tblActivityLog.Last();
        QCOMPARE(m_dm->tblActivityLog.FieldByName(QStringLiteral("Description")).AsString(), QStringLiteral("e7"));
    }

    // "second" is dated a day before "first". When "fourth" takes the count to 4 over the cap of
    // 3, the entry removed is "second", the oldest by Date Created, even though "first" has the
    // lowest Number.
    void logCapTakesOldestByDateCreated()
    {
        m_dm->SetActivityLogCap(3);
        FixedClock clock(EncodeDateTime(2024, 5, 6, 12, 0, 0, 0));
        m_dm->AddToLog(QStringLiteral("first"), 0);
        clock.Advance(-1); // the clock set back a day
        m_dm->AddToLog(QStringLiteral("second"), 0);
        clock.Advance(2);
        m_dm->AddToLog(QStringLiteral("third"), 0);
        m_dm->AddToLog(QStringLiteral("fourth"), 0);
        // The list is ordered by Number, so the survivors appear in the order they were written.
        QCOMPARE(logDescriptions(), (QStringList{"first", "third", "fourth"}));
    }

    void logCapNeverTakesTheNewEntry()
    {
        m_dm->SetActivityLogCap(2);
        FixedClock clock(EncodeDateTime(2024, 5, 6, 12, 0, 0, 0));
        m_dm->AddToLog(QStringLiteral("a"), 0);
        // The clock counts in days, so 1.0 / 86400 is one second. This keeps b dated after a.
        clock.Advance(1.0 / 86400);
        m_dm->AddToLog(QStringLiteral("b"), 0);
        // The clock was set back: the entries on file look newer than the next one.
        clock.Advance(-10);
        // c is dated ten days before a and b. The cap of 2 still removes a, the oldest of the
        // entries already stored, and never c.
        m_dm->AddToLog(QStringLiteral("c"), 0);
        QCOMPARE(logDescriptions(), (QStringList{"b", "c"}));
        QCOMPARE(m_dm->tblActivityLog.FieldByName(QStringLiteral("Description")).AsString(), QStringLiteral("c"));
    }

    // Whoever writes it, a long entry goes on in further entries, in order;
    // the trim of the cap never takes a piece of the entry just written.
    void longEntryKeptWhole()
    {
        // The text grows to 600 characters or more before "END" is added, and it must split into
        // the three pieces the test expects. With "old" already stored, the cap of 4 is passed by
        // one, and only "old" may go.
        m_dm->SetActivityLogCap(4);
        m_dm->AddToLog(QStringLiteral("old"), 0);
        QString text;
        for (int i = 0; text.size() < 600; ++i)
            text += QStringLiteral("word%1 ").arg(i);
        text += QStringLiteral("END");
        const QStringList log{QStringLiteral("line one")};
        // Message number 7 and the single transmit line belong to the first piece only. The later
        // pieces are stored with 0 and an empty transmit log, as the query below checks.
        m_dm->AddToLog(text, 7, &log);
        const QStringList entries = logDescriptions();
        QCOMPARE(entries.size(), 4); // "old" gone, the three pieces kept
        QString whole;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            // Each piece stays within 200 characters. Only pieces after the first start with
            // LogContinued. Removing that prefix and joining the pieces gives the text back
            // exactly.
            QVERIFY(entries.at(i).size() <= 200);
            QCOMPARE(entries.at(i).startsWith(LogContinued), i > 0);
            whole += i > 0 ? entries.at(i).mid(LogContinued.size()) : entries.at(i);
        }
        QCOMPARE(whole, text);
        QSqlQuery q = m_dm->HL7Database().Run(
            QStringLiteral("SELECT \"Message Number\", \"Transmit Log\" FROM ActivityLog ORDER BY \"Number\""));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 7);
        QCOMPARE(q.value(1).toString(), QStringLiteral("line one\r\n"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0);
        QVERIFY(q.value(1).toString().isEmpty());
    }

    // A new module opened on the same folder counts the three entries already stored. So its first
    // append at the cap of 3 removes e1, and OpenTables leaves the cursor on the newest entry.
    void logCountSurvivesReopen()
    {
        m_dm->SetActivityLogCap(3);
        for (int i = 1; i <= 3; ++i)
            m_dm->AddToLog(QStringLiteral("e%1").arg(i), 0);
        const QString folder = m_dm->Directory();
        m_dm.reset();
        m_dm = std::make_unique<TDataServicesHL7>();
        m_dm->SetDirectory(folder);
        m_dm->OpenTables();
        // The cap is set again because it belongs to the module object, and this is a new object.
        m_dm->SetActivityLogCap(3);
        QCOMPARE(m_dm->tblActivityLog.FieldByName(QStringLiteral("Description")).AsString(), QStringLiteral("e3"));
        m_dm->AddToLog(QStringLiteral("e4"), 0);
        QCOMPARE(logDescriptions(), (QStringList{"e2", "e3", "e4"}));
    }

    // After the clear, the table stays open and empty.
    void clearActivityLog()
    {
        m_dm->SetActivityLogCap(3);
        for (int i = 1; i <= 4; ++i)
            m_dm->AddToLog(QStringLiteral("e%1").arg(i), 0);
        m_dm->ClearActivityLog();
        QVERIFY(m_dm->tblActivityLog.Active());
        QCOMPARE(m_dm->tblActivityLog.RecordCount(), 0);
        for (int i = 5; i <= 7; ++i)
            m_dm->AddToLog(QStringLiteral("e%1").arg(i), 0);
        // The kept count starts again from zero: nothing more is removed.
        QCOMPARE(logDescriptions(), (QStringList{"e5", "e6", "e7"}));
    }

    // The other connection holds SQLite's write lock. With busy_timeout at 50 ms, the clear gives
    // up quickly and raises EDatabaseError instead of waiting.
    void clearActivityLogFailureLeavesLogUsable()
    {
        // Another connection holds the write lock beyond the wait.
        auto other = TDatabase::OpenSqlite(LinkDatabaseFile(m_dm->Directory()), 50);
        other->ExecSQL(QStringLiteral("BEGIN IMMEDIATE"));
        other->ExecSQL(QStringLiteral("INSERT INTO ActivityLog (\"Description\") VALUES ('other')"));
        m_dm->HL7Database().ExecSQL(QStringLiteral("PRAGMA busy_timeout = 50"));
        // The failed clear leaves tblActivityLog open, so the next AddToLog works without
        // reopening anything.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, m_dm->ClearActivityLog());
        QVERIFY(m_dm->tblActivityLog.Active());
        other->ExecSQL(QStringLiteral("COMMIT"));
        // After the other connection commits, its row is kept, because the failed clear removed
        // nothing, and the new entry follows it.
        m_dm->AddToLog(QStringLiteral("after"), 0);
        QCOMPARE(logDescriptions(), (QStringList{"other", "after"}));
    }

    // Whoever shows the log hears of each change as it happens: appends, the
    // cap's trim, a clear; a failed clear says nothing; commits of another
    // connection are found by the catch-up check, once each.
    void logChangeNotices()
    {
        // One notice object carries four signals. The spies count them, and the lambda below reads
        // the log from inside the Appended handler.
        TActivityLogNotice &notice = m_dm->LogNotice();
        QSignalSpy appended(&notice, &TActivityLogNotice::Appended);
        QSignalSpy trimmed(&notice, &TActivityLogNotice::Trimmed);
        QSignalSpy cleared(&notice, &TActivityLogNotice::Cleared);
        QSignalSpy elsewhere(&notice, &TActivityLogNotice::ChangedElsewhere);
        QStringList seenAtAppend;
        // The log is read while the signal is being delivered, so each string shows what is stored
        // at the moment the notice is sent.
        connect(&notice, &TActivityLogNotice::Appended, this, [&] { seenAtAppend << logDescriptions().join(u','); });

        m_dm->SetActivityLogCap(2);
        m_dm->AddToLog(QStringLiteral("a"), 0);
        m_dm->AddToLog(QStringLiteral("b"), 0);
        QCOMPARE(appended.size(), 2);
        QCOMPARE(trimmed.size(), 0);
        m_dm->AddToLog(QStringLiteral("c"), 0);
        QCOMPARE(appended.size(), 3);
        QCOMPARE(trimmed.size(), 1);
        // The entry is there when the notice comes.
        QCOMPARE(seenAtAppend, (QStringList{"a", "a,b", "b,c"}));

        m_dm->ClearActivityLog();
        QCOMPARE(cleared.size(), 1);

        // Own writes are not "elsewhere"; another connection's commit is.
        m_dm->CheckChangedElsewhere();
        // The first check absorbs any change left over from earlier steps. The baseline is the
        // count after it.
        const qsizetype baseline = elsewhere.size();
        m_dm->AddToLog(QStringLiteral("own"), 0);
        m_dm->CheckChangedElsewhere();
        QCOMPARE(elsewhere.size(), baseline);
        // The other connection's insert runs outside any transaction, so it is committed at once.
        // One check reports it, and a second check finds nothing new.
        auto other = TDatabase::OpenSqlite(LinkDatabaseFile(m_dm->Directory()), 50);
        other->ExecSQL(QStringLiteral("INSERT INTO ActivityLog (\"Description\") VALUES ('other')"));
        m_dm->CheckChangedElsewhere();
        QCOMPARE(elsewhere.size(), baseline + 1);
        m_dm->CheckChangedElsewhere();
        QCOMPARE(elsewhere.size(), baseline + 1);

        // A clear that fails removed nothing and tells nothing.
        other->ExecSQL(QStringLiteral("BEGIN IMMEDIATE"));
        m_dm->HL7Database().ExecSQL(QStringLiteral("PRAGMA busy_timeout = 50"));
        // The clear fails against the held lock, so the Cleared count stays at 1.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, m_dm->ClearActivityLog());
        QCOMPARE(cleared.size(), 1);
        other->ExecSQL(QStringLiteral("COMMIT"));

        // Without a connection the check is quiet.
        m_dm->CloseLinkSession();
        m_dm->CheckChangedElsewhere();
    }

    // The program must install the dialogs; a first run without them is a
    // clear error, not a start with nobody able to log in.
    void firstUserDialogsMissing()
    {
        // No provider is installed here, because cleanup uninstalls it after each test. With no
        // users stored, CreatedFirstUser raises ENotInstalled instead of returning.
        try {
            m_dm->CreatedFirstUser();
            QFAIL("the first run went on without its dialogs");
        } catch (const ENotInstalled &e) {
            QCOMPARE(e.message(), QStringLiteral("The first-user dialog provider is not installed"));
        }
        // With a user present the dialogs are not needed.
        addUser(QStringLiteral("ann"), QStringLiteral("Ann Lee"), QStringLiteral("pw"));
        QVERIFY(!m_dm->CreatedFirstUser());
    }

    // The editor is opened with an empty login name and with deletion not allowed.
    // CreatedFirstUser returns true only when the editor saved a user, and it never logs that user
    // in.
    void firstUserCheck()
    {
        FakeDialogs dialogs(*m_dm);
        TDataServicesHL7::SetFirstUserDialogs(&dialogs);
        // Cancelled editor: false, and the next start asks again.
        QVERIFY(!m_dm->CreatedFirstUser());
        QCOMPARE(dialogs.welcomes, 1);
        QCOMPARE(dialogs.editorCalls, QStringList{QStringLiteral("|no delete")});
        QVERIFY(!m_dm->IsLoggedIn());

        // With a login name set, the fake editor now saves a user, so this second run returns true
        // after a second welcome.
        dialogs.saveLogin = QStringLiteral("admin");
        QVERIFY(m_dm->CreatedFirstUser());
        QCOMPARE(dialogs.welcomes, 2);
        QVERIFY(!m_dm->IsLoggedIn());

        // With a user present nothing is shown.
        QVERIFY(!m_dm->CreatedFirstUser());
        QCOMPARE(dialogs.welcomes, 2);
        QCOMPARE(dialogs.editorCalls.size(), 2);
    }

    // Entries and partners are written and the module is rebuilt on the same folder, so the checks
    // see only what OpenTables sets up.
    void openTablesPositions()
    {
        m_dm->AddToLog(QStringLiteral("older"), 0);
        m_dm->AddToLog(QStringLiteral("newest"), 0);
        for (const char *code : {"ZED", "ACME", "mid"}) {
            TTable &p = m_dm->tblPartner;
            p.Append();
            p.FieldByName(QStringLiteral("Code")).SetAsString(QString::fromLatin1(code));
            p.Post();
        }
        const QString folder = m_dm->Directory();
        m_dm.reset();
        m_dm = std::make_unique<TDataServicesHL7>();
        m_dm->SetDirectory(folder);
        m_dm->OpenTables();
        QCOMPARE(m_dm->tblActivityLog.FieldByName(QStringLiteral("Description")).AsString(), QStringLiteral("newest"));
        // Partners are opened on the first row in Code order, and users and options are opened on
        // their named indexes. After reopening, the log cursor stands on the newest entry.
        QCOMPARE(m_dm->tblPartner.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("ACME"));
        QCOMPARE(m_dm->tblUsers.IndexName(), QStringLiteral("By Login Name"));
        QCOMPARE(m_dm->tblProgramOptions.IndexName(), QStringLiteral("By Property"));
    }

    // Closing the session closes every table and drops the connection. Adding to the log afterward
    // raises EDatabaseError.
    void closeLinkSession()
    {
        m_dm->CloseLinkSession();
        QVERIFY(!m_dm->tblActivityLog.Active());
        QVERIFY(!m_dm->tblPartner.Active());
        QVERIFY(!m_dm->tblUsers.Active());
        QVERIFY(!m_dm->Connected());
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, m_dm->AddToLog(QStringLiteral("x"), 0));
    }

    // The link database holds partner passwords and password hashes: what the
    // program creates is the owner's only; a folder that was there keeps its
    // modes, and one that others can read is logged once.
    void ownerOnlyFiles()
    {
        // Returns only the permission bits, or -1 when stat fails, so a missing path fails the
        // comparison instead of yielding stray bits.
        auto mode = [](const QString &path) {
            struct stat st {};
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
        };
        const QString top = BaseFolder() + QStringLiteral("/modes");
        QDir(top).removeRecursively();
        const QString folder = top + QStringLiteral("/fresh/Data");
        // ForceFolder creates each missing level, from modes down to Data, with mode 0700.
        QVERIFY(ForceFolder(folder));
        QCOMPARE(mode(top), 0700);
        QCOMPARE(mode(top + QStringLiteral("/fresh")), 0700);
        QCOMPARE(mode(folder), 0700);
        CreateHL7Tables(folder);
        m_dm = std::make_unique<TDataServicesHL7>();
        m_dm->SetDirectory(folder);
        m_dm->OpenTables();
        m_dm->AddToLog(QStringLiteral("entry"), 0);
        const QString file = LinkDatabaseFile(folder);
        // After one write, the database file and its -wal and -shm files all exist with mode 0600.
        for (const QString &path : {file, file + QStringLiteral("-wal"), file + QStringLiteral("-shm")}) {
            QVERIFY2(QFile::exists(path), qPrintable(path));
            QCOMPARE(mode(path), 0600);
        }

        const QString shared = top + QStringLiteral("/shared");
        QVERIFY(QDir().mkdir(shared));
        QVERIFY(QFile::setPermissions(shared, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                  | QFileDevice::ReadOther | QFileDevice::ExeOther));
        // ignoreMessage expects the warning exactly once, so the second ForceFolder must stay
        // silent. The existing 0755 mode is left unchanged.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("The folder %1 can be read by other users of this computer").arg(shared)));
        QVERIFY(ForceFolder(shared));
        QVERIFY(ForceFolder(shared)); // logged once
        QCOMPARE(mode(shared), 0755);
    }

    // With no prompt installed, Confirm answers no.
    void userPromptDefaultAnswersNo()
    {
        QVERIFY(!UserPrompt().Confirm(QStringLiteral("Delete?")));
        struct Yes : IUserPrompt {
            QStringList seen;
            void Information(const QString &t) override { seen << t; }
            void Warning(const QString &t) override { seen << t; }
            void Error(const QString &t) override { seen << t; }
            bool Confirm(const QString &t) override
            {
                seen << t;
                return true;
            }
        } yes;
        // While an object is installed, each call reaches it in order. Installing nullptr brings
        // the default back, and it answers no again.
        SetUserPrompt(&yes);
        QVERIFY(UserPrompt().Confirm(QStringLiteral("Delete?")));
        UserPrompt().Error(QStringLiteral("bad"));
        QCOMPARE(yes.seen, (QStringList{"Delete?", "bad"}));
        SetUserPrompt(nullptr);
        QVERIFY(!UserPrompt().Confirm(QStringLiteral("Delete?")));
    }
};

QTEST_GUILESS_MAIN(TestLinkData)
#include "tst_linkdata.moc"
