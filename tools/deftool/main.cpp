// tevix-deftool: prepares partner definition files outside the server.
//
//   tevix-deftool encode <definition.json> <definition.hl7>
//   tevix-deftool decode <definition.hl7> <definition.json|-> [--full]
//   tevix-deftool check  <definition.json|definition.hl7>
//
// Exit status: 0 done, 1 the input could not be used, 2 wrong command line.

#include "DefJson.h"
#include "engine/HL7Message.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

namespace {

const char kUsage[] =
    "Usage:\n"
    "  tevix-deftool encode <definition.json> <definition.hl7>\n"
    "      Reads a readable definition and writes it as an enciphered definition file.\n"
    "  tevix-deftool decode <definition.hl7> <definition.json | -> [--full]\n"
    "      Reads an enciphered definition file and writes it as JSON (\"-\": standard output).\n"
    "      Fields that hold their defaults are left out unless --full is given.\n"
    "  tevix-deftool check <definition.json | definition.hl7>\n"
    "      Reads a definition and lists its message types.\n";

void printError(const QString &text)
{
    std::fprintf(stderr, "tevix-deftool: %s\n", text.toLocal8Bit().constData());
}

// Prints the problem, if any, and then the usage text, both to stderr, and returns 2, the exit
// status for a wrong command line.
int usage(const QString &problem)
{
    if (!problem.isEmpty())
        printError(problem);
    std::fputs(kUsage, stderr);
    return 2;
}

// Failures throw Exception, which main turns into exit status 1.
QByteArray readWhole(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("cannot open %1: %2").arg(fileName, file.errorString()));
    return file.readAll();
}

// "-" sends the data to standard output. Otherwise QSaveFile replaces the target only on commit,
// so a failed open, a short write or a failed commit throws and leaves any existing file as it
// was.
void writeWhole(const QString &fileName, const QByteArray &data)
{
    if (fileName == QLatin1String("-")) {
        std::fwrite(data.constData(), 1, size_t(data.size()), stdout);
        std::fflush(stdout);
        return;
    }
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        throw Exception(QStringLiteral("cannot write %1: %2").arg(fileName, file.errorString()));
}

// JSON errors get the file name in front. Warnings are printed to stderr and never change the exit
// status.
void loadJson(const QString &fileName, THL7MessageList &doc)
{
    QStringList warnings;
    try {
        DefinitionFromJson(readWhole(fileName), doc, &warnings);
    } catch (const EDefinitionJsonError &e) {
        throw Exception(fileName + QStringLiteral(": ") + e.message());
    }
    for (const QString &w : warnings)
        printError(QStringLiteral("warning: %1: %2").arg(fileName, w));
}

// A read failure becomes an Exception that names the file and carries the reader's message.
void loadHl7(const QString &fileName, THL7MessageList &doc)
{
    try {
        doc.LoadDefFromFile(fileName);
    } catch (const EReadError &e) {
        throw Exception(QStringLiteral("%1: not a readable definition file (%2); it is damaged or was enciphered by "
                                       "a build with another key")
                            .arg(fileName, e.message()));
    }
}

// Only a name ending in ".json", in any case, counts as JSON; check reads every other name as a
// definition file.
bool isJsonName(const QString &fileName)
{
    return fileName.endsWith(QLatin1String(".json"), Qt::CaseInsensitive);
}

// Returns the exit status for command-line problems, while problems with the input leave as
// exceptions.
int run(const QStringList &args)
{
    if (args.isEmpty() || args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))
        return usage(args.isEmpty() ? QStringLiteral("no command given") : QString());
    const QString command = args[0];

    if (command == QLatin1String("encode")) {
        if (args.size() != 3)
            return usage(QStringLiteral("encode needs an input and an output file"));
        THL7MessageList doc;
        loadJson(args[1], doc);
        // Written in memory first: a failure leaves no half file behind.
        QByteArray out;
        {
            QBuffer buffer(&out);
            buffer.open(QIODevice::WriteOnly);
            doc.SaveDefToStream(buffer);
        }
        writeWhole(args[2], out);
        return 0;
    }

    if (command == QLatin1String("decode")) {
        // --full may appear anywhere after the command and is removed before the files are
        // counted, so "decode a.hl7 --full b.json" also works.
        const bool full = args.contains(QLatin1String("--full"));
        QStringList files = args.mid(1);
        files.removeAll(QLatin1String("--full"));
        if (files.size() != 2)
            return usage(QStringLiteral("decode needs an input and an output file"));
        THL7MessageList doc;
        loadHl7(files[0], doc);
        writeWhole(files[1], DefinitionToJson(doc, full));
        return 0;
    }

    if (command == QLatin1String("check")) {
        if (args.size() != 2)
            return usage(QStringLiteral("check needs one file"));
        THL7MessageList doc;
        if (isJsonName(args[1]))
            loadJson(args[1], doc);
        else
            loadHl7(args[1], doc);
        QTextStream out(stdout);
        out << "Definition \"" << doc.DefinitionName << "\" version " << doc.DefinitionVersion << ", HL7 "
            << doc.HL7Version << "\n";
        for (const THL7MessageDef *m : doc.MessageDefList) {
            // Elements are counted across all segments of the message, and the segment IDs are
            // listed in stored order, repeats included.
            int elements = 0;
            QStringList ids;
            for (const THL7SegmentDef *s : m->SegmentDefList) {
                elements += s->ElementDefList.Count();
                ids.append(s->SegmentID());
            }
            out << "  " << m->MessageStructure() << ": " << m->SegmentDefList.Count() << " segments ("
                << ids.join(QLatin1Char(' ')) << "), " << elements << " elements\n";
        }
        return 0;
    }

    return usage(QStringLiteral("unknown command \"%1\"").arg(command));
}

} // namespace

// Any Exception or std::exception that escapes run prints one line and ends with exit status 1.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    try {
        return run(app.arguments().mid(1));
    } catch (const Exception &e) {
        printError(e.message());
    } catch (const std::exception &e) {
        printError(QString::fromLocal8Bit(e.what()));
    }
    return 1;
}
