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

    void fileMixingKnownAndUnknownTypes_data()
    {
        QTest::addColumn<bool>("unknownLast");
        QTest::addColumn<QString>("echoed"); // control ID the acknowledgement echoes
        QTest::addColumn<int>("encounters");
        QTest::newRow("unknown between two known") << false << "M3" << 2;
        QTest::newRow("unknown last") << true << "M1" << 1;
    }

    // A message of a type the definition lacks is passed over whole: its
    // patient and charges reach nobody, and the known ones around it import;
    // the file is marked as an error with a line naming the type, and gets
    // no acknowledgement.
    void fileMixingKnownAndUnknownTypes()
    {
        QFETCH(bool, unknownLast);
        QFETCH(QString, echoed);
        QFETCH(int, encounters);
        const Person jane{QStringLiteral("B-1"), QStringLiteral("doe"), QStringLiteral("jane"), QString(), QString(), QString(), QString()};
        const Person max{QStringLiteral("C-1"), QStringLiteral("roe"), QStringLiteral("max"), QString(), QString(), QString(), QString()};
        const QByteArray unknown = File({Msh(QStringLiteral("M2"), QStringLiteral("ZZZ^Z01")), Evn(), Pid(max), Pv1(),
                                         Ft1(QStringLiteral("97530"), QStringLiteral("20240105"), QStringLiteral("1"))});
        const QByteArray file = DftFile(QStringLiteral("M1"), Smith()) + unknown
                                + (unknownLast ? QByteArray() : DftFile(QStringLiteral("M3"), jane, QStringLiteral("97112")));
        const qint64 n = fx.AddMessage(file);
        fx.Run();
        const auto row = fx.Message(n);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QVERIFY(row.error);
        QCOMPARE(row.log, ImportText::UnknownMessageType.arg(QStringLiteral("ZZZ^Z01")) + QStringLiteral("\r\n"));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), encounters);
        QCOMPARE(fx.Count(QStringLiteral("patient"), QStringLiteral("\"HL7 ID\" = 'C-1'")), 0);
        QCOMPARE(fx.Count(QStringLiteral("encounteritems"), QStringLiteral("\"Lookup Code\" = '97530'")), 0);
        QCOMPARE(fx.Count(QStringLiteral("encounter"), QStringLiteral("\"Patient Code\" = 'SMITJO'")), 1);
        QVERIFY(fx.Outgoing().isEmpty());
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
    // with the control ID and the partner's text (MSA-3, else ERR); one that
    // accepts passes quietly. Never answered either way.
    void acknowledgementsFromThePartner_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("reply");
        QTest::addColumn<QString>("log"); // empty: accepted
        const QString refused = QStringLiteral("The partner refused our message \"TEVIXSUM1\" (%1): %2\r\n");
        QTest::newRow("AA") << "ACK" << QStringList{"MSA|AA|TEVIXSUM1|Message imported"} << QString();
        QTest::newRow("CA") << "ACK" << QStringList{"MSA|CA|TEVIXSUM1"} << QString();
        QTest::newRow("AE with its text") << "ACK" << QStringList{"MSA|AE|TEVIXSUM1|Unknown payer"}
                                          << refused.arg("AE", "Unknown payer");
        QTest::newRow("AR, the reason in ERR") << "ACK"
                                               << QStringList{"MSA|AR|TEVIXSUM1", "ERR|||207|E||||Claim refused: no NPI"}
                                               << refused.arg("AR", "Claim refused: no NPI");
        QTest::newRow("CE") << "ACK" << QStringList{"MSA|CE|TEVIXSUM1|Bad segment"} << refused.arg("CE", "Bad segment");
        QTest::newRow("CR without a reason") << "ACK" << QStringList{"MSA|CR|TEVIXSUM1"}
                                             << refused.arg("CR", ImportText::NoReasonGiven);
        // With a trigger event the definition's ACK does not match: read as sent.
        QTest::newRow("ACK^P03, AA") << "ACK^P03" << QStringList{"MSA|AA|TEVIXSUM1"} << QString();
        QTest::newRow("ACK^P03, AE in ERR") << "ACK^P03"
                                            << QStringList{"MSA|AE|TEVIXSUM1|", "ERR|||207^Application error|E||||Refused"}
                                            << refused.arg("AE", "Refused");
    }
    void acknowledgementsFromThePartner()
    {
        QFETCH(QString, type);
        QFETCH(QStringList, reply);
        QFETCH(QString, log);
        const qint64 n = fx.AddMessage(File(QStringList{Msh(QStringLiteral("A1"), type)} + reply));
        fx.Run();
        const auto row = fx.Message(n);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QCOMPARE(row.error, !log.isEmpty());
        QCOMPARE(row.log, log);
        QVERIFY(fx.Outgoing().isEmpty());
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
