// What the import does with messages it does not import as data: a type the
// partner's definition lacks, acknowledgements the partner sends us (one that
// refuses our message is seen), and the control ID it echoes as the partner's
// bytes; and the bound on what is stored of a file's log.

#include "ImportFixture.h"

#include "processing/ImportJournal.h"

using namespace importmsg;

class TestImportReplies : public QObject {
    Q_OBJECT

private:
    ImportFixture fx;

private slots:
    void init() { fx.SetUp(QString::fromLatin1(QTest::currentTestFunction())); }
    void cleanup() { fx.TearDown(); }

    // A file that mixes bills with a message that is not imported (a type
    // the definition lacks, a refusal from the partner, a bill that fails or
    // has no patient): the bills before it are imported, each once; the
    // file is marked as an error with that message's line and a line naming
    // what was imported, and one acknowledgement answers the last bill that
    // was imported. A second run changes nothing.
    void mixedFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("lines"); // the file's log
        QTest::addColumn<int>("encounters");
        QTest::addColumn<QString>("echoed"); // control ID the acknowledgement echoes
        const Person jane{QStringLiteral("B-1"), QStringLiteral("doe"), QStringLiteral("jane"), QString(), QString(), QString(), QString()};
        const Person max{QStringLiteral("C-1"), QStringLiteral("roe"), QStringLiteral("max"), QString(), QString(), QString(), QString()};
        auto unknown = [&](const QString &control) {
            return File({Msh(control, QStringLiteral("ZZZ^Z01")), Evn(), Pid(max), Pv1(),
                         Ft1(QStringLiteral("97530"), QStringLiteral("20240105"), QStringLiteral("1"))});
        };
        const QByteArray refusal = File({Msh(QStringLiteral("A1"), QStringLiteral("ACK")), QStringLiteral("MSA|AE|TEVIXSUM1|Unknown payer")});
        const QString unknownLine = ImportText::UnknownMessageType.arg(QStringLiteral("ZZZ^Z01"));
        const QString refusalLine = QStringLiteral("The partner refused our message \"TEVIXSUM1\" (AE): Unknown payer");
        auto imported = [](const QString &which, const QString &echoed) {
            return ImportText::ImportedFromFile + which + QStringLiteral("; the acknowledgement answers \"") + echoed + QStringLiteral("\"");
        };
        const QByteArray m1 = DftFile(QStringLiteral("M1"), Smith());
        const QByteArray m2 = DftFile(QStringLiteral("M2"), jane, QStringLiteral("97112"));

        QTest::newRow("bill, unknown type") << m1 + unknown(QStringLiteral("M2"))
                                            << QStringList{unknownLine, imported("message 1 (\"M1\")", "M1")} << 1 << "M1";
        QTest::newRow("unknown type, bill") << unknown(QStringLiteral("M1")) + m2
                                            << QStringList{unknownLine, imported("message 2 (\"M2\")", "M2")} << 1 << "M2";
        QTest::newRow("bill, unknown type, bill")
            << m1 + unknown(QStringLiteral("M2")) + DftFile(QStringLiteral("M3"), jane, QStringLiteral("97112"))
            << QStringList{unknownLine, imported("message 1 (\"M1\"), message 3 (\"M3\")", "M3")} << 2 << "M3";
        QTest::newRow("two bills, unknown type") << m1 + m2 + unknown(QStringLiteral("M3"))
                                                 << QStringList{unknownLine, imported("messages 1 to 2 (\"M1\" to \"M2\")", "M2")}
                                                 << 2 << "M2";
        QTest::newRow("bill, refusal") << m1 + refusal << QStringList{refusalLine, imported("message 1 (\"M1\")", "M1")} << 1
                                       << "M1";
        QTest::newRow("refusal, bill") << refusal + m2 << QStringList{refusalLine, imported("message 2 (\"M2\")", "M2")} << 1
                                       << "M2";
        // A failure ends the file: the bill after it is not looked at.
        QTest::newRow("bill, failing bill, bill")
            << m1
                   + File({Msh(QStringLiteral("M2")), Evn(), Pid(jane), Pv1(),
                           Ft1(QStringLiteral("97112"), QStringLiteral("20240105"), QString(), QString(), QStringLiteral("25~59~76~77~91"))})
                   + DftFile(QStringLiteral("M3"), jane, QStringLiteral("97530"))
            << QStringList{QStringLiteral("FT1-26.1 \"25~59~76~77~91\" holds 5 modifiers, more than the 4 the practice database holds"),
                           imported("message 1 (\"M1\")", "M1")}
            << 1 << "M1";
        QTest::newRow("bill, bill without patient")
            << m1 + File({Msh(QStringLiteral("M2")), Evn(), Pv1(), Ft1(QStringLiteral("97112"), QStringLiteral("20240105"))})
            << QStringList{ImportText::NoPatientForCharges, imported("message 1 (\"M1\")", "M1")} << 1 << "M1";
    }
    void mixedFiles()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, lines);
        QFETCH(int, encounters);
        QFETCH(QString, echoed);
        const qint64 n = fx.AddMessage(file);
        for (int run = 1; run <= 2; ++run) {
            fx.Run();
            const auto row = fx.Message(n);
            QCOMPARE(row.status, QStringLiteral("Processed"));
            QVERIFY(row.error);
            QCOMPARE(row.log.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts), lines);
            QCOMPARE(fx.Count(QStringLiteral("encounter")), encounters);
            // Nothing of the messages that were not imported is kept.
            QCOMPARE(fx.Count(QStringLiteral("patient"), QStringLiteral("\"HL7 ID\" = 'C-1'")), 0);
            QCOMPARE(fx.Count(QStringLiteral("encounteritems"), QStringLiteral("\"Lookup Code\" = '97530'")), 0);
            QCOMPARE(fx.Count(QStringLiteral("procedure"), QStringLiteral("\"Code\" = '97530'")), 0);
            const auto acks = fx.Outgoing();
            QCOMPARE(acks.size(), 1);
            QVERIFY2(acks[0].message.contains("\rMSA|AA|" + echoed.toLatin1() + "|"), acks[0].message.constData());
        }
        QCOMPARE(fx.ActivityLog().mid(0, 2), (QStringList{QStringLiteral("    Messages Processed: 1"),
                                                          QStringLiteral("    Message Errors: 1")}));
    }

    // ADT^A08 to a definition without ADT: marked as an error with the type
    // named, nothing of it imported, no acknowledgement; the next file imports.
    void messageTypeTheDefinitionLacks()
    {
        const QByteArray changed = ChangedDefinition([](THL7MessageList &defs) {
            defs.MessageDefList.Items(defs.FindMessageTypeByName(QStringLiteral("ADT")))->SetMessageType(QStringLiteral("XDT"));
        });
        fx.AddPartner(QStringLiteral("NOADT"), QStringLiteral("No ADT type"), changed);
        const qint64 n = fx.AddMessage(File({Msh(QStringLiteral("C1"), QStringLiteral("ADT^A08")), Evn(), Pid(Smith()), Pv1()}),
                                       45296, QStringLiteral("NOADT"));
        const qint64 next = fx.AddMessage(DftFile(QStringLiteral("C2"), Smith()), 45297, QStringLiteral("NOADT"));
        fx.Run(QStringLiteral("NOADT"));
        const auto row = fx.Message(n);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QVERIFY(row.error);
        QCOMPARE(row.log, QStringLiteral("The partner's definition has no message type \"ADT^A08\": nothing of this message "
                                         "was imported\r\n"));
        QCOMPARE(fx.Message(next).status, QStringLiteral("Processed"));
        QVERIFY(!fx.Message(next).error);
        QCOMPARE(fx.Count(QStringLiteral("patient")), 1); // the DFT's
        const auto acks = fx.Outgoing();
        QCOMPARE(acks.size(), 1);
        QVERIFY(acks[0].message.contains("MSA|AA|C2|"));
    }

    // An acknowledgement the partner sends us: one that refuses our message
    // (AE, AR, or CE, CR of the enhanced mode) marks its file as an error
    // with the control ID and the partner's reason, read from the segments
    // as sent whatever the definition describes of them: MSA-3, else the
    // ERR texts (ERR-8, ERR-7, ERR-3.2, the text of a 2.3 ERR-1, then the
    // codes). One that accepts passes quietly; one that says neither is told.
    // Never answered either way.
    void acknowledgementsFromThePartner_data()
    {
        QTest::addColumn<QString>("partner"); // SUM: the sample definition; BARE: an ACK of MSA-1 and MSA-2 only
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("reply");
        QTest::addColumn<QString>("log"); // empty: accepted; @N: the stored file's number
        const QString refused = QStringLiteral("The partner refused our message \"TEVIXSUM1\" (%1): %2\r\n");
        const QString unreadable = QStringLiteral("The partner's acknowledgement \"A1\" in message @N cannot be read: %1\r\n");
        for (const QString &partner : {QStringLiteral("SUM"), QStringLiteral("BARE")}) {
            auto row = [&partner](const char *name) -> QTestData & {
                return QTest::newRow(qPrintable(partner + QStringLiteral(": ") + QLatin1String(name))) << partner;
            };
            row("AA") << "ACK" << QStringList{"MSA|AA|TEVIXSUM1|Message imported"} << QString();
            row("CA") << "ACK" << QStringList{"MSA|CA|TEVIXSUM1"} << QString();
            row("aa in lower case") << "ACK" << QStringList{"MSA|aa|TEVIXSUM1"} << QString();
            row("AE, MSA-3") << "ACK" << QStringList{"MSA|AE|TEVIXSUM1|Unknown payer"} << refused.arg("AE", "Unknown payer");
            row("AR, ERR-8") << "ACK" << QStringList{"MSA|AR|TEVIXSUM1", "ERR|||207|E||||Claim refused: no NPI"}
                             << refused.arg("AR", "Claim refused: no NPI");
            row("AE, ERR-3.2") << "ACK" << QStringList{"MSA|AE|TEVIXSUM1", "ERR|||204^Unknown key identifier^HL70357|E"}
                               << refused.arg("AE", "Unknown key identifier");
            row("AE, ERR-3.1") << "ACK" << QStringList{"MSA|AE|TEVIXSUM1", "ERR|||207|E"} << refused.arg("AE", "207");
            row("AE, ERR-7") << "ACK" << QStringList{"MSA|AE|TEVIXSUM1", "ERR||||E|||Payer not on file"}
                             << refused.arg("AE", "Payer not on file");
            row("AE, 2.3 ERR-1 with its location") << "ACK"
                                                  << QStringList{"MSA|AE|TEVIXSUM1", "ERR|PID^1^5^101&Required field missing&HL70357"}
                                                  << refused.arg("AE", "Required field missing");
            row("AE, 2.3 ERR-1 as code and text") << "ACK" << QStringList{"MSA|AE|TEVIXSUM1", "ERR|207^Application error"}
                                                 << refused.arg("AE", "Application error");
            row("AE, MSA-3 before ERR") << "ACK" << QStringList{"MSA|AE|TEVIXSUM1|Unknown payer", "ERR|||207|E||||Other"}
                                        << refused.arg("AE", "Unknown payer");
            row("AE, two ERR segments") << "ACK"
                                        << QStringList{"MSA|AE|TEVIXSUM1", "ERR|||207|E||||First", "ERR|||207^Second|E"}
                                        << refused.arg("AE", "First; Second");
            row("AE, escaped text") << "ACK" << QStringList{"MSA|AE|TEVIXSUM1|Payer \\T\\ plan \\F\\ group \\S\\ 2 \\E\\ x"}
                                    << refused.arg("AE", "Payer & plan | group ^ 2 \\ x");
            row("CE") << "ACK" << QStringList{"MSA|CE|TEVIXSUM1|Bad segment"} << refused.arg("CE", "Bad segment");
            row("CR without a reason") << "ACK" << QStringList{"MSA|CR|TEVIXSUM1"} << refused.arg("CR", ImportText::NoReasonGiven);
            row("MSA-1 unknown") << "ACK" << QStringList{"MSA|XX|TEVIXSUM1"}
                                 << unreadable.arg("its MSA-1 \"XX\" is not an acknowledgement code (AA, AE, AR, CA, CE or CR)");
            row("MSA-1 empty") << "ACK" << QStringList{"MSA||TEVIXSUM1|Unknown payer"}
                               << unreadable.arg("its MSA-1 (acknowledgement code) is empty");
            row("no MSA") << "ACK" << QStringList{"ERR|||207|E||||Refused"} << unreadable.arg("it has no MSA segment");
            // With a trigger event the definition's ACK does not match.
            row("ACK^P03, AA") << "ACK^P03" << QStringList{"MSA|AA|TEVIXSUM1"} << QString();
            row("ACK^P03, AE in ERR") << "ACK^P03" << QStringList{"MSA|AE|TEVIXSUM1|", "ERR|||207^Application error|E||||Refused"}
                                      << refused.arg("AE", "Refused");
            row("ACK^P03, no MSA") << "ACK^P03" << QStringList{} << unreadable.arg("it has no MSA segment");
        }
    }
    void acknowledgementsFromThePartner()
    {
        QFETCH(QString, partner);
        QFETCH(QString, type);
        QFETCH(QStringList, reply);
        QFETCH(QString, log);
        if (partner == QLatin1String("BARE")) {
            fx.AddPartner(partner, QStringLiteral("Bare acknowledgements"), ChangedDefinition([](THL7MessageList &defs) {
                THL7MessageDef *ack = defs.MessageDefList.Items(defs.FindMessageTypeByName(QStringLiteral("ACK")));
                for (int i = ack->SegmentDefList.Count() - 1; i >= 0; --i) {
                    THL7SegmentDef *segment = ack->SegmentDefList.Items(i);
                    if (segment->SegmentID() == QLatin1String("ERR")) {
                        ack->SegmentDefList.Delete(i);
                        continue;
                    }
                    if (segment->SegmentID() != QLatin1String("MSA"))
                        continue;
                    for (int e = segment->ElementDefList.Count() - 1; e >= 0; --e)
                        if (segment->ElementDefList.Items(e)->ElementID == QLatin1String("MSA-3"))
                            segment->ElementDefList.Delete(e);
                }
            }));
        }
        const qint64 n = fx.AddMessage(File(QStringList{Msh(QStringLiteral("A1"), type)} + reply), 45296, partner);
        fx.Run(partner);
        const auto row = fx.Message(n);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QCOMPARE(row.error, !log.isEmpty());
        QCOMPARE(row.log, QString(log).replace(QStringLiteral("@N"), QString::number(n)));
        QVERIFY(fx.Outgoing().isEmpty());
    }

    // One that no definition matches is read with the delimiters it declares.
    void acknowledgementWithItsOwnDelimiters()
    {
        const qint64 n = fx.AddMessage(File({QStringLiteral("MSH#*!\\$#SUMMITEHR#SUMMIT REHAB#TEVIX#PRACTICE#20240105120000##ACK*P03#A1#P#2.5"),
                                             QStringLiteral("MSA#AE#TEVIXSUM1"),
                                             QStringLiteral("ERR####E###Payer \\F\\ plan*2!3 $x")}));
        fx.Run();
        const auto row = fx.Message(n);
        QVERIFY(row.error);
        QCOMPARE(row.log, QStringLiteral("The partner refused our message \"TEVIXSUM1\" (AE): Payer # plan*2\r\n"));
    }

    // Every line that quotes a message's text quotes it as sent, whatever it
    // holds: a "%1" in a code is never taken for a place of the line.
    void linesQuoteTheTextAsSent_data()
    {
        QTest::addColumn<QStringList>("segments"); // @@ stands for the quoted text
        QTest::addColumn<QString>("line");         // the log line that quotes it
        const QString date = QStringLiteral("20240105");
        // DG1 follows FT1 in the definition's DFT.
        QStringList thirteen{Msh(QStringLiteral("C1")), Evn(), Pid(Smith()), Pv1(), Ft1(QStringLiteral("97110"), date)};
        QStringList twelve;
        for (int i = 1; i <= 12; ++i) {
            thirteen << Dg1(QStringLiteral("D%1").arg(i));
            twelve << QStringLiteral("D%1").arg(i);
        }
        thirteen << Dg1(QStringLiteral("@@"));
        const QList<std::pair<const char *, std::pair<QStringList, QString>>> cases{
            {"thirteenth diagnosis",
             {thirteen, QStringLiteral("DG1-3.1 \"@@\" is a 13th diagnosis, more than the 12 the practice database holds: ")
                            + twelve.join(QStringLiteral(", "))}},
            {"fifth modifier",
             {{Msh(QStringLiteral("C1")), Evn(), Pid(Smith()), Pv1(), Ft1(QStringLiteral("97110"), date, QString(), QString(), QStringLiteral("25~59~76~77~@@"))},
              QStringLiteral("FT1-26.1 \"25~59~76~77~@@\" holds 5 modifiers, more than the 4 the practice database holds")}},
            {"refusal",
             {{Msh(QStringLiteral("A1"), QStringLiteral("ACK")), QStringLiteral("MSA|AE|@@|@@")},
              QStringLiteral("The partner refused our message \"@@\" (AE): @@")}},
            {"unreadable acknowledgement",
             {{Msh(QStringLiteral("@@"), QStringLiteral("ACK")), QStringLiteral("MSA|XX|C1")},
              QStringLiteral("The partner's acknowledgement \"@@\" in @F cannot be read: its MSA-1 \"XX\" is not an acknowledgement "
                             "code (AA, AE, AR, CA, CE or CR)")}},
            {"message type",
             {{Msh(QStringLiteral("C1"), QStringLiteral("Z@@^Z01")), Evn()},
              ImportText::UnknownMessageType.arg(QStringLiteral("Z@@^Z01"))}},
            {"transaction code of a line left out",
             {{Msh(QStringLiteral("C1")), Evn(), Pid(Smith()), Pv1(), Seg(QStringLiteral("FT1"), {{1, "1"}, {4, date}, {6, "PY"}, {7, "@@"}})},
              QStringLiteral("FT1 1 of message 1 is left out: it has no procedure code (FT1-25); its transaction code (FT1-7) is \"@@\"")}},
            {"control ID of an imported message",
             {{Msh(QStringLiteral("@@")), Evn(), Pid(Smith()), Pv1(), Ft1(QStringLiteral("97110"), date), Msh(QStringLiteral("C2"), QStringLiteral("ZZZ^Z01"))},
              ImportText::ImportedFromFile + QStringLiteral("message 1 (\"@@\"); the acknowledgement answers \"@@\"")}},
        };
        for (const QString &text : {QStringLiteral("Q%1"), QStringLiteral("%%2"), QStringLiteral("X\\Y%3"), QStringLiteral("\"%1\"%2")}) {
            for (const auto &[place, c] : cases) {
                QStringList segments = c.first;
                segments.replaceInStrings(QStringLiteral("@@"), text);
                QTest::newRow(qPrintable(QLatin1String(place) + QStringLiteral(": ") + text))
                    << segments << QString(c.second).replace(QStringLiteral("@@"), text);
            }
        }
    }
    void linesQuoteTheTextAsSent()
    {
        QFETCH(QStringList, segments);
        QFETCH(QString, line);
        const qint64 n = fx.AddMessage(File(segments));
        fx.Run();
        const QStringList lines = fx.Message(n).log.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        line.replace(QStringLiteral("@F"), QStringLiteral("message ") + QString::number(n));
        QVERIFY2(lines.contains(line), qPrintable(lines.join(u'\n') + QStringLiteral("\nexpected: ") + line));
    }

    // What a file leaves out is said in its log: a charge line without a
    // procedure code (payments, adjustments, or a partner that puts the code
    // in FT1-7) is left out with a line, the rest imported and acknowledged;
    // a message without a patient is refused whole, nothing of it kept.
    void whatIsLeftOutIsNamed_data()
    {
        QTest::addColumn<QStringList>("segments");
        QTest::addColumn<QString>("log");
        QTest::addColumn<bool>("error");
        QTest::addColumn<int>("items"); // encounter lines stored
        const QString date = QStringLiteral("20240105");
        auto ft1 = [&date](const QString &n, const QString &type, const QString &transaction, const QString &code) {
            return Seg(QStringLiteral("FT1"), {{1, n}, {4, date}, {6, type}, {7, transaction}, {10, QStringLiteral("1")}, {25, code}});
        };
        const QStringList head{Msh(QStringLiteral("C1")), Evn(), Pid(Smith()), Pv1()};
        QTest::newRow("code in FT1-7 only")
            << head + QStringList{ft1("1", "CG", "97110^Therapeutic exercise", ""), ft1("2", "CG", "97112", "")}
            << QStringLiteral("FT1 1 of message 1 is left out: it has no procedure code (FT1-25); its transaction code (FT1-7) is \"97110\"\r\n"
                              "FT1 2 of message 1 is left out: it has no procedure code (FT1-25); its transaction code (FT1-7) is \"97112\"\r\n")
            << false << 0;
        QTest::newRow("a payment beside a charge")
            << head + QStringList{ft1("1", "CG", "97110", "97110"), ft1("2", "PY", "", "")}
            << QStringLiteral("FT1 2 of message 1 is left out: it has no procedure code (FT1-25)\r\n") << false << 1;
        QTest::newRow("no PID") << QStringList{Msh(QStringLiteral("C1")), Evn(), Pv1(), ft1("1", "CG", "97110", "")}
                                << QStringLiteral("FT1 1 of message 1 is left out: it has no procedure code (FT1-25); its "
                                                  "transaction code (FT1-7) is \"97110\"\r\n")
                                       + ImportText::NoPatient + QStringLiteral("\r\n")
                                << true << 0;
        QTest::newRow("no PID, with charges")
            << QStringList{Msh(QStringLiteral("C1")), Evn(), Pv1(), ft1("1", "CG", "", "97530"), Dg1(QStringLiteral("J45"))}
            << ImportText::NoPatientForCharges + QStringLiteral("\r\n") << true << 0;
    }
    void whatIsLeftOutIsNamed()
    {
        QFETCH(QStringList, segments);
        QFETCH(QString, log);
        QFETCH(bool, error);
        QFETCH(int, items);
        const qint64 n = fx.AddMessage(File(segments));
        fx.Run();
        const auto row = fx.Message(n);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QCOMPARE(row.error, error);
        QCOMPARE(row.log, log);
        QCOMPARE(fx.Count(QStringLiteral("encounteritems")), items);
        // Nothing of a refused message is kept: no new code, no work-list entry.
        if (error) {
            QCOMPARE(fx.Count(QStringLiteral("diagnosis")), 0);
            QCOMPARE(fx.Count(QStringLiteral("procedure")), 0);
            QCOMPARE(fx.Count(QStringLiteral("flag")), 0);
        }
        const auto acks = fx.Outgoing();
        QCOMPARE(acks.size(), error ? 0 : 1);
        if (!error)
            QVERIFY(acks[0].message.contains("\rMSA|AA|C1|"));
    }

    // The acknowledgement echoes MSH-10 as the partner's bytes: a UTF-8 file
    // gets its control ID's UTF-8 bytes back in an acknowledgement written a
    // byte per character, or in one whose own MSH-18 declares UTF-8.
    void controlIdKeepsThePartnersBytes_data()
    {
        QTest::addColumn<QByteArray>("control");
        QTest::addColumn<bool>("fileUtf8");
        QTest::addColumn<bool>("ackUtf8");
        QTest::newRow("UTF-8, two bytes") << QByteArray("CTL-\xC3\x89" "1") << true << false;
        QTest::newRow("UTF-8, three bytes") << QByteArray("CTL-\xE2\x82\xAC" "1") << true << false;
        QTest::newRow("8-bit") << QByteArray("CTL-\xC9" "1") << false << false;
        QTest::newRow("UTF-8, UTF-8 acknowledgement") << QByteArray("CTL-\xE2\x82\xAC" "1") << true << true;
    }
    void controlIdKeepsThePartnersBytes()
    {
        QFETCH(QByteArray, control);
        QFETCH(bool, fileUtf8);
        QFETCH(bool, ackUtf8);
        if (ackUtf8) {
            const QByteArray changed = ChangedDefinition([](THL7MessageList &defs) {
                THL7SegmentDef *msh = defs.MessageDefList.Items(defs.FindMessageTypeByName(QStringLiteral("ACK")))
                                          ->FindSegmentByID(QStringLiteral("MSH"));
                THL7ElementDef *e = msh->AddElement(QStringLiteral("MSH-18"), QStringLiteral("Character Set"), hdtST, 16,
                                                    hopOptional, false, 0, QString(), QString());
                e->FieldNumber = 18;
                e->DataSource = hdsConstant;
                e->FieldName = QStringLiteral("UNICODE UTF-8");
            });
            fx.AddPartner(QStringLiteral("U8"), QStringLiteral("UTF-8 acknowledgements"), changed);
        }
        const QString partner = ackUtf8 ? QStringLiteral("U8") : QStringLiteral("SUM");
        QString msh = Msh(QStringLiteral("@@"));
        if (fileUtf8)
            msh += QStringLiteral("||||||UNICODE UTF-8");
        QByteArray file = File({msh, Evn(), Pid(Smith()), Pv1(), Ft1(QStringLiteral("97110"), QStringLiteral("20240105"), QStringLiteral("1"))});
        file.replace("|@@|", "|" + control + "|");
        const qint64 n = fx.AddMessage(file, 45296, partner);
        fx.Run(partner);
        QVERIFY2(!fx.Message(n).error, qPrintable(fx.Message(n).log));
        const auto acks = fx.Outgoing();
        QCOMPARE(acks.size(), 1);
        const QByteArray ack = acks[0].message;
        QVERIFY2(ack.contains("\rMSA|AA|" + control + "|"), ack.constData());
        // The acknowledgement's bytes are what its own MSH-18 says.
        QCOMPARE(ack.contains("|UNICODE UTF-8"), ackUtf8);
        if (ackUtf8)
            QVERIFY(QByteArrayView(ack).isValidUtf8());
    }

    // The line naming the messages imported: runs of neighbours, each with
    // its control IDs; kept with a committed step and read back whole.
    void importedMessagesAreNamed()
    {
        TImportedMessages imported;
        QVERIFY(!imported.Any());
        QVERIFY(imported.LastControlId().isEmpty());
        const QList<std::pair<bool, QString>> messages{{true, "M1"}, {false, "A2"}, {true, "M3"}, {true, ""},
                                                       {true, "M5"}, {false, "U6"}, {true, "M7"}, {true, "M%1"}};
        for (const auto &[stored, id] : messages) {
            imported.NextMessage();
            if (stored)
                imported.Imported(id);
        }
        const QString text = QStringLiteral("message 1 (\"M1\"), messages 3 to 5 (\"M3\" to \"M5\"), messages 7 to 8 "
                                            "(\"M7\" to \"M%1\")");
        QCOMPARE(imported.Text(false), text);
        QCOMPARE(imported.Text(true), text + QStringLiteral("; the acknowledgement answers \"M%1\""));
        QCOMPARE(imported.Seen(), 8);
        const TImportedMessages restored = TImportedMessages::Restored(imported.Saved());
        QCOMPARE(restored.Text(true), imported.Text(true));
        QCOMPARE(restored.Seen(), 8);
        // The last one imported has no control ID: nothing to echo.
        imported.NextMessage();
        imported.Imported(QString());
        QVERIFY(imported.LastControlId().isEmpty());
        QVERIFY(imported.Text(false).endsWith(QStringLiteral("messages 7 to 9")));
        // An entry of the earlier version names its committed messages as one run.
        QCOMPARE(TImportedMessages::FromEarlierEntry(4, QStringLiteral("B4")).Text(true),
                 QStringLiteral("messages 1 to 4; the acknowledgement answers \"B4\""));
        QVERIFY(!TImportedMessages::FromEarlierEntry(4, QString()).Any());
    }

    // What is stored of a file's log is bounded: whole when it fits, else its
    // beginning and end with a line saying what was left out, never cut
    // inside a character.
    void storedLogIsBounded_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("maxBytes");
        QTest::addColumn<bool>("cut");
        QStringList many;
        for (int i = 0; i < 500; ++i)
            many << QStringLiteral("line %1 of a long log, Müller € %1").arg(i);
        QTest::newRow("fits") << QStringList{"one", "two"} << 10 << false;
        QTest::newRow("many lines") << many << 4000 << true;
        QTest::newRow("one long line of wide characters") << QStringList{QString(5000, QChar(0x20AC)) + "end"} << 3000 << true;
        QTest::newRow("no room at all") << many << 0 << true;
    }
    void storedLogIsBounded()
    {
        QFETCH(QStringList, lines);
        QFETCH(int, maxBytes);
        QFETCH(bool, cut);
        const QString log = StoredLog(lines, maxBytes);
        const QByteArray bytes = log.toUtf8();
        QVERIFY2(bytes.size() <= maxBytes, qPrintable(QString::number(bytes.size())));
        QVERIFY(!log.contains(QChar::ReplacementCharacter));
        if (!cut) {
            QCOMPARE(log, lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
            return;
        }
        if (maxBytes == 0) {
            QVERIFY(log.isEmpty());
            return;
        }
        QVERIFY(log.contains(QStringLiteral("bytes of this log are left out")));
        QVERIFY(log.startsWith(lines.first().left(10)));
        QVERIFY(log.endsWith(lines.last().right(10) + QStringLiteral("\r\n")));
    }

};

QTEST_GUILESS_MAIN(TestImportReplies)
#include "tst_importreplies.moc"
