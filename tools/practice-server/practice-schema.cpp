// Writes the SQL that creates the practice tables, to the file named on the
// command line or to standard output; with --fields FILE, the header of
// table and field name constants instead. The stand-in server reads the SQL
// from practice-schema.sql beside its script.

#include "data/PracticeSchema.h"

#include <QFile>
#include <QTextStream>

int main(int argc, char *argv[])
{
    int first = 1;
    bool fields = false;
    if (argc > 1 && QByteArray(argv[1]) == "--fields") {
        fields = true;
        first = 2;
    }
    const QByteArray text = (fields ? PracticeSchema::FieldConstantsHeader() : PracticeSchema::CreateSql()).toUtf8();
    if (argc <= first) {
        QTextStream(stdout) << text;
        return 0;
    }
    QFile file(QString::fromLocal8Bit(argv[first]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        QTextStream(stderr) << "practice-schema: cannot write " << file.fileName() << ": " << file.errorString()
                            << Qt::endl;
        return 1;
    }
    return 0;
}
