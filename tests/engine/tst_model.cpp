// Definition model: defaults, setters, look-ups, construction and the owning lists.
#include "engine/HL7Message.h"
#include "engine_fixture.h"

#include <QTest>

// Checks the definition model's types on their own, without loading or writing any file.
class TestModel : public QObject {
    Q_OBJECT
private slots:
    // Each definition type starts with a fixed set of values, and the tests below build on them.
    void defaults()
    {
        THL7ElementDef el;
        QCOMPARE(el.ElementType, hdtST); // not the ordinal 0
        QCOMPARE(el.Optionality, hopRequired);
        QCOMPARE(el.FieldCompSubType, fcsField);
        QCOMPARE(el.DataSource, hdsNotUsed);
        QCOMPARE(el.DataFunction, ffuNone);
        QCOMPARE(el.FieldNumber, 0);
        QVERIFY(!el.Repeating);

        THL7MessageDef msg;
        QCOMPARE(msg.FieldDelimiter, QStringLiteral("|"));
        QCOMPARE(msg.ComponentDelimiter, QStringLiteral("^"));
        QCOMPARE(msg.SubComponentDelimiter, QStringLiteral("&"));
        QCOMPARE(msg.FieldRepeatDelimiter, QStringLiteral("~"));
        QCOMPARE(msg.EscapeCharacter, QStringLiteral("\\"));
        QCOMPARE(msg.RepeatSegments, mriNone);
        QCOMPARE(msg.SegmentDefList.Count(), 0);

        THL7SegmentDef seg(&msg);
        QCOMPARE(seg.FMessage, &msg);
        QVERIFY(seg.Required);
        QVERIFY(!seg.CanRepeat);
        QCOMPARE(seg.SegmentRepeat, mriNone);
        // A segment reads its delimiters from its message on every call, so a later change to the
        // message is seen at once.
        msg.ComponentDelimiter = QStringLiteral("#");
        QCOMPARE(seg.ComponentDelimiter(), QStringLiteral("#"));
        // A segment with no message still answers with the standard field delimiter.
        THL7SegmentDef orphan(nullptr);
        QCOMPARE(orphan.FieldDelimiter(), QStringLiteral("|"));

        THL7MessageList list;
        // The list starts at object version 1 and has a message data object from construction, so
        // MessageData() needs no null check.
        QCOMPARE(list.FObjectVersion, 1);
        QVERIFY(list.LoginScript.isEmpty());
        QVERIFY(list.MessageData() != nullptr);
        QCOMPARE(list.MessageData()->SegmentDataList.Count(), 0);
        QVERIFY(list.FMessageDefCursor == nullptr);
        QCOMPARE(list.SendAction, esaNothing);
    }

    // Pins the ordinal values of the enums and the entries of the name tables, so reordering an
    // enum breaks these checks. The not-used data source has an empty table name.
    void enumOrdinals()
    {
        QCOMPARE(int(hdtDTM), 12);
        QCOMPARE(int(hdtWithdrawn), 13);
        QCOMPARE(int(hdsPatientPhone), 24);
        QCOMPARE(int(hopNotUsedwithTrigger), 5);
        QCOMPARE(int(ffuAccidentCode), 8);
        QCOMPARE(int(mriEnd), 2);
        QCOMPARE(int(esaSaveToFile), 5);
        QCOMPARE(QString::fromLatin1(DataFunctionNames[ffuExtention]), QStringLiteral("Extension"));
        QCOMPARE(QString::fromLatin1(HL7DataTypeNames[hdtGTS]), QStringLiteral("GTS-General Timing Specification"));
        QCOMPARE(QString::fromLatin1(HL7DataSourceTables[hdsEncounterItem]), QStringLiteral("EncounterItems"));
        QCOMPARE(QString::fromLatin1(HL7DataSourceTables[hdsNotUsed]), QString());
        QCOMPARE(QString::fromLatin1(SegmentRepeatNames[mriStart]), QStringLiteral("Begin"));
    }

    // Display names are separate from table names: hdsEncounterItem shows as "Encounter Service
    // Lines" but its table entry is "EncounterItems".
    void dataSourceName()
    {
        QCOMPARE(DataSourceName(hdsEncounterItem), QStringLiteral("Encounter Service Lines"));
        QCOMPARE(DataSourceName(hdsNotUsed), QStringLiteral("Not Used"));
        QCOMPARE(DataSourceName(hdsPatientPhone), QStringLiteral("Patient Phone"));
        // An ordinal from a damaged file gives no name rather than a crash.
        QCOMPARE(DataSourceName(static_cast<THL7DataSource>(200)), QString());
    }

    // n limits the check to the first n characters, and 0 checks the whole string: "12a4" passes
    // with 2 and fails with 0. An n beyond the length checks the whole string. Only digits and
    // full stops pass, so ".." passes while a sign or a blank fails. Digits outside ASCII, such as
    // Arabic-Indic three, also count.
    void isNumeric_data()
    {
        QTest::addColumn<QString>("s");
        QTest::addColumn<int>("n");
        QTest::addColumn<bool>("expected");
        QTest::newRow("empty") << QString() << 0 << false;
        QTest::newRow("2023.5 whole") << "2023.5" << 0 << true;
        QTest::newRow("12a4 first two") << "12a4" << 2 << true;
        QTest::newRow("12a4 whole") << "12a4" << 0 << false;
        QTest::newRow("n beyond length") << "123" << 10 << true;
        QTest::newRow("n negative") << "12x" << -3 << false;
        QTest::newRow("minus sign") << "-1" << 0 << false;
        QTest::newRow("blank") << " 1" << 0 << false;
        QTest::newRow("full stops only") << ".." << 0 << true;
        QTest::newRow("arabic-indic digit") << QString(QChar(0x0663)) << 0 << true;
    }
    void isNumeric()
    {
        QFETCH(QString, s);
        QFETCH(int, n);
        QFETCH(bool, expected);
        QCOMPARE(IsNumeric(s, n), expected);
    }

    // The plain setters upper-case their input, and MessageStructure joins type and trigger with
    // the message's current component delimiter. The Raw setters store the text exactly as given.
    void setters()
    {
        THL7MessageDef msg;
        msg.SetMessageType(QStringLiteral("adt"));
        msg.SetTriggerEvent(QStringLiteral("a04"));
        QCOMPARE(msg.MessageType(), QStringLiteral("ADT"));
        QCOMPARE(msg.MessageStructure(), QStringLiteral("ADT^A04"));
        msg.ComponentDelimiter = QStringLiteral("#");
        QCOMPARE(msg.MessageStructure(), QStringLiteral("ADT#A04"));
        msg.SetMessageTypeRaw(QStringLiteral("ack"));
        QCOMPARE(msg.MessageType(), QStringLiteral("ack"));

        THL7SegmentDef seg(&msg);
        seg.SetSegmentID(QStringLiteral("pid"));
        QCOMPARE(seg.SegmentID(), QStringLiteral("PID"));
        seg.SetSegmentIDRaw(QStringLiteral("pid"));
        QCOMPARE(seg.SegmentID(), QStringLiteral("pid"));

        // Only a-z are upper-cased.
        QCOMPARE(UpperCaseAZ(QString::fromUtf8("z\xc3\xa9\xc3\x9f-1")), QString::fromUtf8("Z\xc3\xa9\xc3\x9f-1"));
    }

    // The look-up is exact and returns the first match. The definition added as "ack" answers to
    // "ACK" at index 1, so it is held upper-cased, and nothing answers to "ack".
    void findMessageTypeByName()
    {
        THL7MessageList list;
        QCOMPARE(list.FindMessageTypeByName(QStringLiteral("ACK")), -1);
        fixture::addMessage(list, "ADT", "A04");
        fixture::addMessage(list, "ack", "A01");
        fixture::addMessage(list, "ACK", "A02");
        QCOMPARE(list.FindMessageTypeByName(QStringLiteral("ACK")), 1);
        QCOMPARE(list.FindMessageTypeByName(QStringLiteral("ack")), -1);
        QCOMPARE(list.FindMessageTypeByName(QStringLiteral("BAR")), -1);
        // The callers index the list with the result: -1 is the list's range error.
        try {
            list.MessageDefList.Items(list.FindMessageTypeByName(QStringLiteral("BAR")));
            QFAIL("no range error");
        } catch (const EArgumentOutOfRangeException &e) {
            QCOMPARE(e.message(), QStringLiteral("Argument out of range"));
        }
        // With no definitions for them in the list, both envelope adders return null.
        QVERIFY(list.AddBHSEnvelope() == nullptr);
        QVERIFY(list.AddFHSEnvelope() == nullptr);
    }

    // AddSegmentDef appends the segment, sets its message and stores the required and repeat flags
    // as passed.
    void segmentDefinitions()
    {
        THL7MessageDef msg;
        THL7SegmentDef *pid = msg.AddSegmentDef(QStringLiteral("pid"), QStringLiteral("Patient"), false, true);
        QCOMPARE(pid->SegmentID(), QStringLiteral("pid")); // stored as given
        QCOMPARE(pid->FMessage, &msg);
        QVERIFY(!pid->Required);
        QVERIFY(pid->CanRepeat);
        THL7SegmentDef *msh = msg.InsertSegmentDef(0, QStringLiteral("MSH"), QString(), true, false);
        // Index 2 equals the count here, so this insert appends; an index above the count or below
        // zero throws and adds nothing.
        THL7SegmentDef *end = msg.InsertSegmentDef(2, QStringLiteral("PID"), QString(), true, false);
        QCOMPARE(msg.SegmentDefList.IndexOf(msh), 0);
        QCOMPARE(msg.SegmentDefList.IndexOf(end), 2);
        QVERIFY_THROWS_EXCEPTION(EArgumentOutOfRangeException,
                                 msg.InsertSegmentDef(4, QStringLiteral("X"), QString(), true, false));
        QVERIFY_THROWS_EXCEPTION(EArgumentOutOfRangeException,
                                 msg.InsertSegmentDef(-1, QStringLiteral("X"), QString(), true, false));
        QCOMPARE(msg.SegmentDefList.Count(), 3);

        // Exact, first match.
        QCOMPARE(msg.FindSegmentByID(QStringLiteral("PID")), end);
        QCOMPARE(msg.FindSegmentByID(QStringLiteral("pid")), pid);
        QVERIFY(msg.FindSegmentByID(QStringLiteral("PV1")) == nullptr);
        // A later duplicate ID does not displace the earlier definition in look-ups.
        THL7SegmentDef *second = msg.AddSegmentDef(QStringLiteral("PID"), QString(), true, false);
        QCOMPARE(msg.FindSegmentByID(QStringLiteral("PID")), end);
        QVERIFY(second != end);
    }

    void addElementAndAssign()
    {
        THL7MessageDef msg;
        THL7SegmentDef *seg = msg.AddSegmentDef(QStringLiteral("PID"), QString(), true, false);
        THL7ElementDef *el = seg->AddElement(QStringLiteral("PID-7"), QStringLiteral("Birth"), hdtDT, 26,
                                             hopConditional, true, 3, QStringLiteral("T1"), QStringLiteral("00110"));
        QCOMPARE(seg->ElementDefList.Count(), 1);
        QCOMPARE(el->ElementID, QStringLiteral("PID-7"));
        QCOMPARE(el->ElementType, hdtDT);
        QCOMPARE(el->MaxLength, 26);
        QCOMPARE(el->Optionality, hopConditional);
        QVERIFY(el->Repeating);
        QCOMPARE(el->RepeatLimit, 3);
        QCOMPARE(el->CodeTable, QStringLiteral("T1"));
        QCOMPARE(el->ItemNumber, QStringLiteral("00110"));
        QCOMPARE(el->FieldNumber, 0); // positions are not derived from the ID

        // These values are set on the source so that Assign can be seen to copy some of them and
        // leave others as they were.
        el->FieldNumber = 7;
        el->DataFunction = ffuSex;
        el->DataSource = hdsPatient;
        el->FieldName = QStringLiteral("Birth Date");
        THL7ElementDef copy;
        copy.FieldNumber = 1;
        copy.ComponentNumber = 2;
        copy.SubComponentNumber = 3;
        copy.DataFunction = ffuPhone;
        copy.Assign(*el);
        QCOMPARE(copy.ElementID, QStringLiteral("PID-7"));
        QCOMPARE(copy.DataSource, hdsPatient);
        QCOMPARE(copy.FieldName, QStringLiteral("Birth Date"));
        QCOMPARE(copy.RepeatLimit, 3);
        // Positions and data function stay.
        QCOMPARE(copy.FieldNumber, 1);
        QCOMPARE(copy.ComponentNumber, 2);
        QCOMPARE(copy.SubComponentNumber, 3);
        QCOMPARE(copy.DataFunction, ffuPhone);
    }

    // TOwnedList takes each item as a unique_ptr and hands back a raw pointer. Items checks its
    // index on every call, even on an empty list, and Insert accepts indexes from 0 up to the
    // count.
    void ownedList()
    {
        TOwnedList<THL7ElementDef> list;
        QVERIFY_THROWS_EXCEPTION(EArgumentOutOfRangeException, list.Items(0));
        THL7ElementDef *a = list.Add(std::make_unique<THL7ElementDef>());
        THL7ElementDef *b = list.Insert(0, std::make_unique<THL7ElementDef>());
        QCOMPARE(list[0], b);
        QCOMPARE(list[1], a);
        QVERIFY_THROWS_EXCEPTION(EArgumentOutOfRangeException, list.Items(2));
        QVERIFY_THROWS_EXCEPTION(EArgumentOutOfRangeException, list.Items(-1));
        QVERIFY_THROWS_EXCEPTION(EArgumentOutOfRangeException, list.Insert(3, std::make_unique<THL7ElementDef>()));
        QVERIFY_THROWS_EXCEPTION(EArgumentOutOfRangeException, list.Delete(2));
        // Deleting index 0 removes b, so a moves to the front.
        list.Delete(0);
        QCOMPARE(list.Count(), 1);
        QCOMPARE(list.First(), a);
        int n = 0;
        for (THL7ElementDef *item : list) {
            QCOMPARE(item, a);
            ++n;
        }
        QCOMPARE(n, 1);
    }
};

QTEST_GUILESS_MAIN(TestModel)
#include "tst_model.moc"
