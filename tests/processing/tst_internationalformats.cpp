/*
 * Qt Test suite that checks how international formats are picked from a locale and then used to
 * show dates, times, phone numbers and money. Each `_data` slot builds table rows, and the slot of
 * the same name fetches them and compares the result of one function against the expected column.
 * LocaleEnvironment scopes changes to LC_ALL, LC_MESSAGES and LANG so environment rows don't leak
 * into other slots. The last slot depends on process-wide state: it expects ProcessFormats to be
 * untouched, then calls SetInternationalFormats twice, so it relies on QtTest running slots in
 * declaration order.
 */
#include "processing/CommonFunctions.h"
#include "core/Currency.h"
#include "processing/InternationalFormats.h"

#include <QTest>

namespace {
// Sets the locale variables for one test and puts them back afterwards.
class LocaleEnvironment {
public:
    // Saves the current values first, in the order of vars, so the destructor can restore them by
    // index. An empty argument unsets the variable instead of setting it to an empty string.
    LocaleEnvironment(const QByteArray &lcAll, const QByteArray &lcMessages, const QByteArray &lang)
    {
        for (const char *v : vars)
            m_saved.append(qgetenv(v));
        set("LC_ALL", lcAll);
        set("LC_MESSAGES", lcMessages);
        set("LANG", lang);
    }
    // A variable that was unset or empty before the test ends up unset, because qgetenv returns an
    // empty array in both cases.
    ~LocaleEnvironment()
    {
        for (int i = 0; i < 3; ++i)
            set(vars[i], m_saved[i]);
    }

private:
    // An empty value removes the variable, which is how a row says "not set".
    static void set(const char *name, const QByteArray &value)
    {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // The order must match m_saved and the index loop in the destructor.
    static constexpr const char *vars[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    QList<QByteArray> m_saved;
};
} // namespace

class TestInternationalFormats : public QObject {
    Q_OBJECT
private slots:
    // Only four territories get a non-zero sub-language (1 to 4); every other territory, including
    // AnyTerritory, maps to 0.
    void territoryToSubLanguage_data()
    {
        QTest::addColumn<QLocale::Territory>("territory");
        QTest::addColumn<int>("subLanguage");
        QTest::newRow("United States") << QLocale::UnitedStates << 1;
        QTest::newRow("United Kingdom") << QLocale::UnitedKingdom << 2;
        QTest::newRow("Australia") << QLocale::Australia << 3;
        QTest::newRow("Canada") << QLocale::Canada << 4;
        QTest::newRow("New Zealand") << QLocale::NewZealand << 0;
        QTest::newRow("Ireland") << QLocale::Ireland << 0;
        QTest::newRow("Germany") << QLocale::Germany << 0;
        QTest::newRow("none") << QLocale::AnyTerritory << 0;
    }
    void territoryToSubLanguage()
    {
        QFETCH(QLocale::Territory, territory);
        QFETCH(int, subLanguage);
        QCOMPARE(SubLanguageOfTerritory(territory), subLanguage);
    }

    // Sub-languages outside 1..4, such as 0, 5 and -1, fall back to phone format 0, no digit limit
    // and unchanged locale time and money forms.
    void valuesBySubLanguage_data()
    {
        QTest::addColumn<int>("subLanguage");
        QTest::addColumn<int>("phoneFormat");
        QTest::addColumn<int>("maxDigits");
        QTest::addColumn<bool>("twelveHourShortTime");
        QTest::addColumn<bool>("minusFirst");
        QTest::newRow("1 United States") << 1 << 0 << 10 << true << true;
        QTest::newRow("2 United Kingdom") << 2 << 1 << 11 << true << false;
        QTest::newRow("3 Australia") << 3 << 2 << 10 << true << true;
        QTest::newRow("4 Canada") << 4 << 0 << 10 << true << true;
        QTest::newRow("0") << 0 << 0 << 0 << false << false;
        QTest::newRow("5") << 5 << 0 << 0 << false << false;
        QTest::newRow("negative") << -1 << 0 << 0 << false << false;
    }
    void valuesBySubLanguage()
    {
        QFETCH(int, subLanguage);
        QFETCH(int, phoneFormat);
        QFETCH(int, maxDigits);
        QFETCH(bool, twelveHourShortTime);
        QFETCH(bool, minusFirst);
        // A German locale gives a base whose own values show through wherever a sub-language
        // leaves a setting alone.
        const QLocale locale(QLocale::German, QLocale::Germany);
        const TInternationalFormats f = TInternationalFormats::ForSubLanguage(subLanguage, locale);
        QCOMPARE(f.PhoneFormat, phoneFormat);
        QCOMPARE(f.PhoneMaxDigits, maxDigits);
        // No sub-language supplies a default area code.
        QVERIFY(f.DefaultAreaCode.isEmpty());
        // The designators change in every case.
        QCOMPARE(f.FormatSettings.TimeAMString, QStringLiteral("am"));
        QCOMPARE(f.FormatSettings.TimePMString, QStringLiteral("pm"));
        const TFormatSettings asLocale = TFormatSettings::FromLocale(locale);
        // Only the short time becomes 12-hour; the long time format always stays as the locale
        // gives it.
        QCOMPARE(f.FormatSettings.ShortTimeFormat,
                 twelveHourShortTime ? QStringLiteral("h:mm am/pm") : asLocale.ShortTimeFormat);
        QCOMPARE(f.FormatSettings.LongTimeFormat, asLocale.LongTimeFormat);
        QCOMPARE(f.FormatSettings.NegativeMoneyMinusFirst, minusFirst);
    }

    // The sub-language follows the territory, not the language: fr_CA maps to 4 and es_US to 1,
    // while en_NZ and the C locale map to 0.
    void localeToLayout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("subLanguage");
        QTest::addColumn<int>("phoneFormat");
        QTest::newRow("en_US") << "en_US" << 1 << 0;
        QTest::newRow("en_GB") << "en_GB" << 2 << 1;
        QTest::newRow("en_AU") << "en_AU" << 3 << 2;
        QTest::newRow("en_CA") << "en_CA" << 4 << 0;
        QTest::newRow("fr_CA, any language") << "fr_CA" << 4 << 0;
        QTest::newRow("es_US") << "es_US" << 1 << 0;
        QTest::newRow("de_DE") << "de_DE" << 0 << 0;
        QTest::newRow("en_NZ") << "en_NZ" << 0 << 0;
        QTest::newRow("C") << "C" << 0 << 0;
    }
    void localeToLayout()
    {
        QFETCH(QString, name);
        QFETCH(int, subLanguage);
        QFETCH(int, phoneFormat);
        const TInternationalFormats f = TInternationalFormats::ForLocale(QLocale(name));
        QCOMPARE(f.SubLanguage, subLanguage);
        QCOMPARE(f.PhoneFormat, phoneFormat);
    }

    // Rows check the precedence LC_ALL, then LC_MESSAGES, then LANG. Suffixes such as ".UTF-8" and
    // "@euro" must not block territory parsing, and C or POSIX yield no territory.
    void startupLocaleFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("lcAll");
        QTest::addColumn<QByteArray>("lcMessages");
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QLocale::Territory>("territory");
        QTest::newRow("LC_ALL first") << QByteArray("en_GB.UTF-8") << QByteArray("en_AU") << QByteArray("en_US")
                                      << QLocale::UnitedKingdom;
        QTest::newRow("LC_MESSAGES next") << QByteArray() << QByteArray("en_AU.UTF-8@euro") << QByteArray("en_US")
                                          << QLocale::Australia;
        QTest::newRow("LANG last") << QByteArray() << QByteArray() << QByteArray("fr_CA.UTF-8") << QLocale::Canada;
        QTest::newRow("C has no territory") << QByteArray("C.UTF-8") << QByteArray() << QByteArray("en_US")
                                            << QLocale::AnyTerritory;
        QTest::newRow("POSIX has no territory") << QByteArray("POSIX") << QByteArray() << QByteArray()
                                                << QLocale::AnyTerritory;
    }
    void startupLocaleFromEnvironment()
    {
        QFETCH(QByteArray, lcAll);
        QFETCH(QByteArray, lcMessages);
        QFETCH(QByteArray, lang);
        QFETCH(QLocale::Territory, territory);
        // Restored when the slot returns, including when QCOMPARE fails, since a failed compare
        // returns from the function.
        LocaleEnvironment env(lcAll, lcMessages, lang);
        QCOMPARE(StartupLocale().territory(), territory);
    }

    // "mm" is the month unless it follows an hour, where it means minutes. "nn" is always minutes,
    // "t" is the short time, quoted text is literal, and upper-case codes act like lower-case
    // ones.
    void formatDateTime_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<QString>("expected");
        QTest::newRow("activity log afternoon") << "mm/dd/yyyy   h:nn am/pm" << 14 << 5 << "05/09/2023   2:05 pm";
        // Hour 0 shows as 12 am, and hour 12 shows as 12 pm.
        QTest::newRow("activity log midnight") << "mm/dd/yyyy   h:nn am/pm" << 0 << 0 << "05/09/2023   12:00 am";
        QTest::newRow("activity log noon") << "mm/dd/yyyy   h:nn am/pm" << 12 << 30 << "05/09/2023   12:30 pm";
        // "ampm" takes its designators from the settings, here "am"/"pm", while "am/pm" keeps the
        // letter case written in the format.
        QTest::newRow("designators of the settings") << "mm-dd-yyyy h:nn ampm" << 9 << 7 << "05-09-2023 9:07 am";
        QTest::newRow("letter case of am/pm kept") << "h:nn AM/PM" << 23 << 59 << "11:59 PM";
        QTest::newRow("a/p") << "h:nna/p" << 13 << 0 << "1:00p";
        QTest::newRow("24-hour without designator") << "hh:nn" << 14 << 5 << "14:05";
        QTest::newRow("m after an hour is minutes") << "h:mm am/pm" << 14 << 5 << "2:05 pm";
        QTest::newRow("short time format") << "t" << 14 << 5 << "2:05 pm";
        QTest::newRow("day and month without zeros") << "d/m/yy" << 0 << 0 << "9/5/23";
        QTest::newRow("names") << "dddd d mmmm" << 0 << 0 << "Tuesday 9 May";
        QTest::newRow("quoted literal") << "'at' h:nn \"dd\"" << 8 << 15 << "at 8:15 dd";
        QTest::newRow("upper-case letters") << "MM/DD/YYYY HH:NN" << 8 << 15 << "05/09/2023 08:15";
    }
    void formatDateTime()
    {
        QFETCH(QString, format);
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(QString, expected);
        // Sub-language 1 sets lower-case designators and the short time "h:mm am/pm". The fixed
        // date, 9 May 2023, is a Tuesday, which the "names" row relies on.
        const TFormatSettings fs = TInternationalFormats::ForSubLanguage(1, QLocale::c()).FormatSettings;
        const TDateTime value = EncodeDateTime(2023, 5, 9, hour, minute, 0, 0);
        QCOMPARE(FormatDateTime(format, value, fs), expected);
    }

    // Qt's "mm" becomes "nn", "AP"/"ap" become "ampm", and single quotes become double quotes.
    void timeFormatFromQt_data()
    {
        QTest::addColumn<QString>("qt");
        QTest::addColumn<QString>("ours");
        QTest::newRow("US short") << "h:mm AP" << "h:nn ampm";
        QTest::newRow("lower-case designator") << "h:mm ap" << "h:nn ampm";
        // The zone letter "t" and the space before it are dropped, since "t" means short time in
        // the target syntax.
        QTest::newRow("24-hour long with zone") << "HH:mm:ss t" << "hh:nn:ss";
        QTest::newRow("quoted text") << "HH 'h' mm" << "hh \"h\" nn";
    }
    void timeFormatFromQt()
    {
        QFETCH(QString, qt);
        QFETCH(QString, ours);
        QCOMPARE(TimeFormatFromQt(qt), ours);
    }

    // A time format of the locale turns into the same text Qt would show.
    void localeTimeFormatShowsLikeQt()
    {
        // Hour 17 tests 12/24-hour handling, and the single-digit minute and second show whether
        // zero padding matches Qt.
        for (const char *name : {"de_DE", "fr_FR", "ja_JP", "en_US"}) {
            const QLocale locale(QString::fromLatin1(name));
            const TFormatSettings fs = TFormatSettings::FromLocale(locale);
            const QTime time(17, 4, 9);
            QCOMPARE(FormatDateTime(QStringLiteral("t"), EncodeTime(17, 4, 9, 0), fs),
                     locale.toString(time, QLocale::ShortFormat));
        }
    }

    void negativeMoney()
    {
        // Canada in French: the locale puts the symbol last, the system puts minus and symbol first.
        const QLocale frCA(QStringLiteral("fr_CA"));
        // An amount with fractional cents, so the output shows two decimals ("234,50" or
        // "234.50").
        const Currency amount = Currency::fromString(QStringLiteral("-1234.5"));
        const QString asLocale = FormatMoney(amount, TFormatSettings::FromLocale(frCA));
        const QString ours = FormatMoney(amount, TInternationalFormats::ForLocale(frCA).FormatSettings);
        // Only the sign and symbol placement change: the result must begin "-$1" yet still end
        // with the locale's comma decimal part. The group separator after the 1 is deliberately
        // not checked.
        QVERIFY2(!asLocale.startsWith(QStringLiteral("-$")), qPrintable(asLocale));
        QVERIFY2(ours.startsWith(QStringLiteral("-$1")) && ours.endsWith(QStringLiteral("234,50")),
                 qPrintable(ours));

        const TFormatSettings us = TInternationalFormats::ForLocale(QLocale(QStringLiteral("en_US"))).FormatSettings;
        QCOMPARE(FormatMoney(amount, us), QStringLiteral("-$1,234.50"));
        // Positive amounts carry no sign and use the same symbol position.
        QCOMPARE(FormatMoney(-amount, us), QStringLiteral("$1,234.50"));
        // The United Kingdom keeps the locale's own negative form.
        const QLocale gb(QStringLiteral("en_GB"));
        // The United Kingdom row has minusFirst false, so its result must equal Qt's own currency
        // string.
        QCOMPARE(FormatMoney(amount, TInternationalFormats::ForLocale(gb).FormatSettings),
                 gb.toCurrencyString(-1234.5, gb.currencySymbol(), 2));
    }

    // Rounding is to cents, half away from zero, so 1.005 becomes 1.01 and -1.005 becomes -1.01. A
    // negative amount that rounds to 0.00 loses its minus sign.
    void moneyRoundedToCents_data()
    {
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("shown");
        QTest::newRow("half cent up") << "1.005" << "$1.01";
        QTest::newRow("negative half cent away from zero") << "-1.005" << "-$1.01";
        QTest::newRow("below half") << "2.3449" << "$2.34";
        QTest::newRow("negative rounding to zero has no sign") << "-0.004" << "$0.00";
        QTest::newRow("whole cents") << "216.5" << "$216.50";
    }
    void moneyRoundedToCents()
    {
        QFETCH(QString, amount);
        QFETCH(QString, shown);
        const TFormatSettings us = TInternationalFormats::ForLocale(QLocale(QStringLiteral("en_US"))).FormatSettings;
        QCOMPARE(FormatMoney(Currency::fromString(amount), us), shown);
    }

    // Runs last: sets the process-wide values, once.
    void processWideValuesSetOnce()
    {
        // Zero here shows that no earlier slot set the process-wide formats.
        QCOMPARE(ProcessFormats().PhoneFormat, 0);
        QCOMPARE(ProcessFormats().PhoneMaxDigits, 0);
        {
            // The scope closes before the checks, so the values must persist after the environment
            // is restored.
            LocaleEnvironment env("en_AU.UTF-8", {}, {});
            SetInternationalFormats();
        }
        QCOMPARE(ProcessFormats().PhoneFormat, pfAustralian);
        QCOMPARE(ProcessFormats().PhoneMaxDigits, 10);
        // The ten digits split into area code (02), then two groups of four.
        QCOMPARE(FormatPhone(QStringLiteral("0212345678")), QStringLiteral("(02)1234-5678"));
        // Without a settings argument, FormatDateTime uses the process-wide settings chosen above.
        QCOMPARE(FormatDateTime(QStringLiteral("t"), EncodeTime(7, 5, 0, 0)), QStringLiteral("7:05 am"));
        {
            LocaleEnvironment env("en_GB.UTF-8", {}, {});
            SetInternationalFormats();
        }
        // The second call, under en_GB, leaves the Australian values in place: only the first call
        // takes effect.
        QCOMPARE(ProcessFormats().PhoneFormat, pfAustralian);
    }
};

// Builds main without a GUI application object, since no slot needs one.
QTEST_GUILESS_MAIN(TestInternationalFormats)
#include "tst_internationalformats.moc"
