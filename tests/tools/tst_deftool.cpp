// The definition tool: JSON reading and writing, and the command line.

#include "DefJson.h"
#include "engine/HL7Message.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Declared before the JSON texts below, which moc does not need to read.
class TestDefTool : public QObject {
    Q_OBJECT

private slots:
    void omittedFieldsTakeDefaults();
    void everyFieldSurvivesBothWays();
    void decodedJsonOmitsDefaults();
    // Each _data slot fills a table, and QTest runs the slot of the same name without the suffix
    // once for each row.
    void errors_data();
    void errors();
    void errorColumnCountsCharacters();
    void warnings();
    void toolRoundTripsEverySample_data();
    void toolRoundTripsEverySample();
    void toolCheckAndStdout();
    void toolFailures_data();
    void toolFailures();
};

namespace {

// exitCode stays -1 when the tool did not finish within the timeout, and runTool sets it to -2
// when the tool crashed.
struct ToolRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

ToolRun runTool(const QStringList &args)
{
    QProcess p;
    // The program run is the path held by the build-time TEVIX_DEFTOOL string.
    p.start(QStringLiteral(TEVIX_DEFTOOL), args);
    ToolRun r;
    // After 60 seconds the process is killed and reaped, and the empty result with exit code -1 is
    // returned, so the caller's exit-code check fails.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QByteArray readFile(const QString &name)
{
    QFile f(name);
    // A file that cannot be opened reads as empty, so a missing output compares equal only to an
    // empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &name, const QByteArray &data)
{
    QFile f(name);
    // A failed QVERIFY here records the failure and returns from this helper, not from the calling
    // test.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// The whole document with every field, as a comparable text.
QByteArray normalised(const QByteArray &json)
{
    THL7MessageList doc;
    // A parse error escapes as EDefinitionJsonError. With full output, texts that differ only in
    // which default values they spell out normalise to the same bytes.
    DefinitionFromJson(json, doc);
    return DefinitionToJson(doc, true);
}

QString jsonError(const QByteArray &json)
{
    THL7MessageList doc;
    try {
        DefinitionFromJson(json, doc);
    } catch (const EDefinitionJsonError &e) {
        return e.message();
    }
    // A fixed text, so that the error pieces a row expects do not match and the failure message
    // shows that nothing was thrown.
    return QStringLiteral("(no error)");
}

QByteArray elementDoc(const QByteArray &elementJson)
{
    // Wraps the given elements in one ADT^A04 message with a PID segment whose first element is
    // PID-1. The first element passed therefore becomes Elements[1], as the error paths and
    // ElementDefList[1] expect, and the trailing ", " lets callers pass several elements.
    return R"({"Messages": [{"MessageType": "ADT", "TriggerEvent": "A04", "Segments": [
              {"SegmentID": "PID", "Elements": [{"ElementID": "PID-1", "FieldNumber": 1}, )"
        + elementJson + "]}]}]}";
}

// Gives every field a value that is not its default: a negative RepeatLimit, an empty line in
// LoginScript, quotes in the name, and ValidValues holding a tab, a control character, an accented
// letter and a surrogate pair. Together these test escaping both ways.
const QByteArray kEveryField = R"({
  "DefinitionVersion": 12, "DefinitionName": "Every \"field\"", "HL7Version": "2.5.1", "Key": "K",
  "FTPHost": "a", "FTPAccount": "b", "FTPUserName": "c", "FTPPassword": "d", "FTPPort": "e",
  "FTPHostTest": "f", "FTPAccountTest": "g", "FTPUserNameTest": "h", "FTPPasswordTest": "i",
  "FTPUploadDirectory": "j", "FTPDownloadDirectory": "k", "LaunchProgram": "l", "ProgramParameters": "m",
  "SendAction": "esaSaveToFile", "LoginScript": ["open host", "", "bye"],
  "Messages": [
    {"MessageType": "BAR", "TriggerEvent": "P01", "Description": "d",
     "FieldDelimiter": "!", "ComponentDelimiter": "#", "SubComponentDelimiter": "$",
     "FieldRepeatDelimiter": "%", "EscapeCharacter": "?",
     "Segments": [
       {"SegmentID": "PROC", "SegmentName": "Block", "Required": false, "CanRepeat": true,
        "SegmentRepeat": "mriStart", "Elements": []},
       {"SegmentID": "PR1", "Elements": [
         {"ElementID": "PR1-3.2", "FieldNumber": 3, "ComponentNumber": 2, "SubComponentNumber": 0,
          "ElementName": "Code", "MaxLength": 199, "ElementType": "hdtComposite", "DataType": "CE",
          "Optionality": "hopNotUsedwithTrigger", "Repeating": true, "RepeatLimit": -3,
          "CodeTable": "0088", "ItemNumber": "00393", "FieldCompSubType": "fcsComponent",
          "DataSource": "hdsPatientPhone", "FieldName": "Procedure Code",
          "DataFunction": "ffuAccidentCode", "ValidValues": "x\ty\u0001z \u00e9 \ud83d\ude00"}
       ]}
     ]}
  ]
})";

} // namespace


void TestDefTool::omittedFieldsTakeDefaults()
{
    THL7MessageList doc;
    // The element gives only its ID, so each check below pins the default for a field that was
    // left out.
    DefinitionFromJson(elementDoc(R"({"ElementID": "PID-8"})"), doc);
    QCOMPARE(doc.DefinitionVersion, 0);
    QCOMPARE(doc.SendAction, esaNothing);
    QCOMPARE(doc.LoginScript, QStringList());
    const THL7MessageDef *m = doc.MessageDefList[0];
    QCOMPARE(m->MessageStructure(), QStringLiteral("ADT^A04"));
    QCOMPARE(m->FieldDelimiter, QStringLiteral("|"));
    QCOMPARE(m->EscapeCharacter, QStringLiteral("\\"));
    const THL7SegmentDef *s = m->SegmentDefList[0];
    QCOMPARE(s->Required, true);
    QCOMPARE(s->CanRepeat, false);
    QCOMPARE(s->SegmentRepeat, mriNone);
    // The parser links each segment back to the message that owns it.
    QCOMPARE(s->FMessage, m);
    const THL7ElementDef *e = s->ElementDefList[1];
    QCOMPARE(e->ElementID, QStringLiteral("PID-8"));
    QCOMPARE(e->FieldNumber, 0);
    QCOMPARE(e->ElementType, hdtST);
    QCOMPARE(e->Optionality, hopRequired);
    QCOMPARE(e->FieldCompSubType, fcsField);
    QCOMPARE(e->DataSource, hdsNotUsed);
    QCOMPARE(e->DataFunction, ffuNone);
}

void TestDefTool::everyFieldSurvivesBothWays()
{
    THL7MessageList doc;
    DefinitionFromJson(kEveryField, doc);
    // This is the first element of the second segment; the first segment has an empty element
    // list.
    const THL7ElementDef *e = doc.MessageDefList[0]->SegmentDefList[1]->ElementDefList[0];
    QCOMPARE(e->RepeatLimit, -3);
    QCOMPARE(e->ElementType, hdtComposite);
    QCOMPARE(e->ValidValues, QString::fromUtf8("x\ty\x01z \xc3\xa9 \xf0\x9f\x98\x80"));
    QCOMPARE(doc.LoginScript, (QStringList{"open host", "", "bye"}));
    QCOMPARE(doc.MessageDefList[0]->SegmentDefList[0]->SegmentRepeat, mriStart);

    // JSON -> model -> JSON -> model, and through the enciphered file.
    const QByteArray full = DefinitionToJson(doc, true);
    // Full output read back must give the same full output.
    QCOMPARE(normalised(full), full);
    // Compact output read back must also give the full output, which shows that every omitted
    // default is restored.
    QCOMPARE(normalised(DefinitionToJson(doc, false)), full);
    QByteArray file;
    {
        QBuffer b(&file);
        b.open(QIODevice::WriteOnly);
        doc.SaveDefToStream(b);
    }
    THL7MessageList back;
    QBuffer b(&file);
    b.open(QIODevice::ReadOnly);
    back.LoadDefFromStream(b);
    QCOMPARE(DefinitionToJson(back, true), full);
}

void TestDefTool::decodedJsonOmitsDefaults()
{
    THL7MessageList doc;
    DefinitionFromJson(elementDoc(R"({"ElementID": "PID-8", "FieldNumber": 8, "DataFunction": "ffuSex"})"), doc);
    const QByteArray json = DefinitionToJson(doc);
    // Compact output keeps only the fields that were given, in this key order and spacing on a
    // single line.
    QVERIFY2(json.contains(R"({"ElementID": "PID-8", "FieldNumber": 8, "DataFunction": "ffuSex"})"), json.constData());
    QVERIFY(!json.contains("Optionality"));
    QVERIFY(!json.contains("FieldDelimiter"));
    QVERIFY(!json.contains("LoginScript"));
    const QByteArray full = DefinitionToJson(doc, true);
    QVERIFY(full.contains(R"("Optionality": "hopRequired")"));
    // In full output the default backslash escape character appears JSON-escaped as two
    // backslashes.
    QVERIFY(full.contains(R"("EscapeCharacter": "\\")"));
}

void TestDefTool::errors_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("expected"); // every piece must occur in the message

    QTest::newRow("syntax error names the line")
        << QByteArray("{\n  \"DefinitionName\": \"A\"\n  \"HL7Version\": \"2.5\"\n}") << QStringList{"line 3"};
    QTest::newRow("not an object") << QByteArray("[]") << QStringList{"one JSON object"};
    QTest::newRow("unknown header field")
        << QByteArray(R"({"DefinitionNmae": "x"})") << QStringList{"unknown field \"DefinitionNmae\""};
    // Error paths name each level by its index and its ID, for example Elements[1] (PID-8), so a
    // misspelt key can be found in a large file.
    QTest::newRow("unknown element field")
        << elementDoc(R"({"ElementID": "PID-8", "Datafunction": "ffuSex"})")
        << QStringList{"Messages[0] (ADT^A04) / Segments[0] (PID) / Elements[1] (PID-8)", "unknown field \"Datafunction\""};
    QTest::newRow("unknown code name")
        << elementDoc(R"({"ElementID": "PID-8", "DataFunction": "ffuGender"})")
        << QStringList{"Elements[1] (PID-8) / DataFunction", "\"ffuGender\"", "ffuSex"};
    QTest::newRow("ordinal instead of code name")
        << elementDoc(R"({"ElementID": "PID-8", "ElementType": 12})")
        << QStringList{"ElementType", "not a text", "hdtDTM"};
    QTest::newRow("number as text")
        << elementDoc(R"({"ElementID": "PID-8", "FieldNumber": "8"})") << QStringList{"FieldNumber", "whole number"};
    // 50000000 fits in an int but is above the limit of 999 that the message states.
    QTest::newRow("field number beyond any segment")
        << elementDoc(R"({"ElementID": "PID-8", "FieldNumber": 50000000})")
        << QStringList{"Elements[1] (PID-8)", "field number 50000000 is above 999"};
    QTest::newRow("subcomponent number beyond any segment")
        << elementDoc(R"({"ElementID": "PID-8", "FieldNumber": 8, "SubComponentNumber": 1000})")
        << QStringList{"Elements[1] (PID-8)", "subcomponent number 1000 is above 999"};
    QTest::newRow("fraction") << elementDoc(R"({"ElementID": "PID-8", "MaxLength": 8.5})")
                              << QStringList{"MaxLength", "whole number"};
    // 3000000000 is above the 32-bit int maximum of 2147483647, so it is refused as not a whole
    // number.
    QTest::newRow("too large") << QByteArray(R"({"DefinitionVersion": 3000000000})")
                               << QStringList{"DefinitionVersion", "whole number"};
    QTest::newRow("Boolean as text")
        << QByteArray(R"({"Messages": [{"Segments": [{"SegmentID": "PID", "Required": "yes"}]}]})")
        << QStringList{"Segments[0] (PID) / Required", "true or false"};
    QTest::newRow("text as number") << QByteArray(R"({"DefinitionName": 5})")
                                    << QStringList{"DefinitionName", "text"};
    QTest::newRow("long delimiter")
        << QByteArray(R"({"Messages": [{"MessageType": "ADT", "TriggerEvent": "A04", "FieldDelimiter": "||"}]})")
        << QStringList{"Messages[0] (ADT^A04) / FieldDelimiter", "exactly one character"};
    // An empty delimiter fails the same one-character rule as the two-character FieldDelimiter
    // above.
    QTest::newRow("empty escape character")
        << QByteArray(R"({"Messages": [{"EscapeCharacter": ""}]})") << QStringList{"EscapeCharacter", "one character"};
    QTest::newRow("line break in login script")
        << QByteArray(R"({"LoginScript": ["a", "b\nc"]})") << QStringList{"LoginScript[1]", "line break"};
    QTest::newRow("segments not a list")
        << QByteArray(R"({"Messages": [{"Segments": {}}]})") << QStringList{"Segments", "list"};
    QTest::newRow("element not an object")
        << QByteArray(R"({"Messages": [{"Segments": [{"SegmentID": "PID", "Elements": ["PID-1"]}]}]})")
        << QStringList{"Elements[0]", "object"};
}

void TestDefTool::errors()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, expected);
    // Every expected piece must be found somewhere in the message, in any order.
    const QString error = jsonError(json);
    for (const QString &piece : expected)
        QVERIFY2(error.contains(piece), qPrintable(QStringLiteral("\"%1\" not in: %2").arg(piece, error)));
}

// Columns count characters, not bytes.
void TestDefTool::errorColumnCountsCharacters()
{
    const QString ascii = jsonError("{\n \"DefinitionName\": \"ee\" x}");
    // Each \xc3\xa9 is one character in two UTF-8 bytes. Both texts place the stray x at the same
    // character column, so counting bytes would report the accented text two columns later.
    const QString accented = jsonError("{\n \"DefinitionName\": \"\xc3\xa9\xc3\xa9\" x}");
    QVERIFY2(ascii.startsWith(QLatin1String("line 2, column ")), qPrintable(ascii));
    // Only the text before the first colon (line and column) is compared, because the rest of the
    // message may differ.
    QCOMPARE(accented.section(QLatin1Char(':'), 0, 0), ascii.section(QLatin1Char(':'), 0, 0));
}

void TestDefTool::warnings()
{
    THL7MessageList doc;
    QStringList warnings;
    // PID-5.1.1 has no SubComponentNumber, so its numbers give 5.1.0 and differ from its ID, and
    // PV1-2 sits in a PID segment. PID-5.2 agrees with its numbers, which makes exactly two
    // warnings.
    DefinitionFromJson(elementDoc(R"({"ElementID": "PID-5.1.1", "FieldNumber": 5, "ComponentNumber": 1},
                                     {"ElementID": "PV1-2", "FieldNumber": 2},
                                     {"ElementID": "PID-5.2", "FieldNumber": 5, "ComponentNumber": 2})"),
                       doc, &warnings);
    QCOMPARE(warnings.size(), 2);
    QVERIFY2(warnings[0].contains(QLatin1String("PID-5.1.1")) && warnings[0].contains(QLatin1String("5.1.0")),
             qPrintable(warnings[0]));
    QVERIFY2(warnings[1].contains(QLatin1String("PV1-2")) && warnings[1].contains(QLatin1String("segment ID PID")),
             qPrintable(warnings[1]));

    warnings.clear();
    THL7MessageList lower;
    DefinitionFromJson(R"({"Messages": [{"Segments": [{"SegmentID": "pid"}]}]})", lower, &warnings);
    // A lowercase segment ID is kept as written and draws one warning instead of an error.
    QCOMPARE(lower.MessageDefList[0]->SegmentDefList[0]->SegmentID(), QStringLiteral("pid"));
    QCOMPARE(warnings.size(), 1);
}

void TestDefTool::toolRoundTripsEverySample_data()
{
    QTest::addColumn<QString>("source");
    const QDir dir(QStringLiteral(TEVIX_SAMPLE_SOURCES_DIR));
    const QStringList names = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    // Requiring two known samples keeps an empty or wrong directory from passing with no rows at
    // all.
    QVERIFY(names.contains(QStringLiteral("summit-rehab.json")));
    QVERIFY(names.contains(QStringLiteral("webpt.json")));
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << dir.filePath(name);
}

void TestDefTool::toolRoundTripsEverySample()
{
    QFETCH(QString, source);
    QTemporaryDir tmp;
    const QString hl7 = tmp.filePath(QStringLiteral("d.hl7"));
    const QString json = tmp.filePath(QStringLiteral("d.json"));
    const QString hl7Again = tmp.filePath(QStringLiteral("again.hl7"));

    // The samples go JSON to binary, back to JSON, and to binary again, in separate tool runs.
    ToolRun r = runTool({QStringLiteral("encode"), source, hl7});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(r.err.isEmpty(), r.err.constData()); // the samples carry no warnings
    r = runTool({QStringLiteral("decode"), hl7, json});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // Decoded JSON must match the source once both are normalised, since defaults may be written
    // differently.
    QCOMPARE(normalised(readFile(json)), normalised(readFile(source)));
    r = runTool({QStringLiteral("encode"), json, hl7Again});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // Encoding the decoded JSON must give byte-identical output, so encoding the same model is
    // repeatable.
    QCOMPARE(readFile(hl7Again), readFile(hl7));

    // The build made the same file.
    const QString built = QDir(QStringLiteral(TEVIX_SAMPLE_DEFINITIONS_DIR))
                              .filePath(QFileInfo(source).completeBaseName() + QStringLiteral(".hl7"));
    // The file with the same base name in the build's definitions directory must equal this run's
    // output.
    QCOMPARE(readFile(built), readFile(hl7));
}

void TestDefTool::toolCheckAndStdout()
{
    const QString summit = QStringLiteral(TEVIX_SAMPLE_SOURCES_DIR "/summit-rehab.json");
    ToolRun r = runTool({QStringLiteral("check"), summit});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // check prints one summary per message, with its segment count and the IDs in order.
    QVERIFY2(r.out.contains("ADT^A04: 9 segments (MSH EVN PID PV1 DG1 PR1 GT1 IN1 ACC)"), r.out.constData());
    QVERIFY2(r.out.contains("DFT^P03"), r.out.constData());

    const QString built = QStringLiteral(TEVIX_SAMPLE_DEFINITIONS_DIR "/webpt.hl7");
    // "-" sends the decoded JSON to standard output, and --full writes the defaults too.
    r = runTool({QStringLiteral("decode"), built, QStringLiteral("-"), QStringLiteral("--full")});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY(r.out.contains(R"("Optionality": "hopRequired")"));
    QCOMPARE(normalised(r.out), normalised(readFile(QStringLiteral(TEVIX_SAMPLE_SOURCES_DIR "/webpt.json"))));
}

void TestDefTool::toolFailures_data()
{
    // Exit code 2 marks a command-line mistake, and 1 marks a failed conversion.
    QTest::addColumn<QStringList>("args");       // "@" stands for the temporary folder
    QTest::addColumn<QByteArray>("inputJson");   // written to @/in.json when given
    QTest::addColumn<QByteArray>("inputHl7");    // written to @/in.hl7 when given
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // Each message text is a substring that must appear in the tool's standard error.
    QTest::newRow("no command") << QStringList{} << QByteArray() << QByteArray() << 2 << "Usage";
    QTest::newRow("unknown command") << QStringList{"convert", "a", "b"} << QByteArray() << QByteArray() << 2
                                     << "unknown command \"convert\"";
    QTest::newRow("missing operand") << QStringList{"encode", "@/in.json"} << QByteArray() << QByteArray() << 2
                                     << "encode needs";
    QTest::newRow("missing input") << QStringList{"encode", "@/none.json", "@/out.hl7"} << QByteArray()
                                   << QByteArray() << 1 << "none.json";
    QTest::newRow("bad JSON") << QStringList{"encode", "@/in.json", "@/out.hl7"} << QByteArray("{\n\n  \"x\": ,\n}")
                              << QByteArray() << 1 << "in.json: line 3";
    QTest::newRow("bad field") << QStringList{"encode", "@/in.json", "@/out.hl7"}
                               << QByteArray(R"({"SendAction": "esaMail"})") << QByteArray() << 1 << "SendAction";
    // The two damaged inputs differ in length: 64 identical bytes and 7 identical bytes. Each must
    // give its own message.
    QTest::newRow("damaged file") << QStringList{"decode", "@/in.hl7", "@/out.json"} << QByteArray()
                                  << QByteArray(64, '\x5a') << 1 << "not a readable definition file";
    QTest::newRow("too short file") << QStringList{"decode", "@/in.hl7", "@/out.json"} << QByteArray()
                                    << QByteArray(7, '\x01') << 1 << "Stream read error";
}

void TestDefTool::toolFailures()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, inputJson);
    QFETCH(QByteArray, inputHl7);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir tmp;
    // An empty column means no input file is written, which the missing-input row relies on.
    if (!inputJson.isEmpty())
        writeFile(tmp.filePath(QStringLiteral("in.json")), inputJson);
    if (!inputHl7.isEmpty())
        writeFile(tmp.filePath(QStringLiteral("in.hl7")), inputHl7);
    // Each "@" in an argument becomes the temporary folder's path, so the rows stay independent of
    // where that folder is.
    for (QString &a : args)
        a.replace(QLatin1Char('@'), tmp.path());
    const ToolRun r = runTool(args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(QString::fromLocal8Bit(r.err).contains(message), r.err.constData());
    // A failed conversion leaves no output behind.
    QVERIFY(!QFile::exists(tmp.filePath(QStringLiteral("out.hl7"))));
    // Both possible output names are checked because the failing rows write to out.hl7 or to
    // out.json.
    QVERIFY(!QFile::exists(tmp.filePath(QStringLiteral("out.json"))));
}

// Runs the tests with a core application and no GUI, since only processes and files are used.
QTEST_GUILESS_MAIN(TestDefTool)
#include "tst_deftool.moc"
