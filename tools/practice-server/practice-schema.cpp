// Writes the SQL that creates the practice tables, to the file named on the
// command line or to standard output. The stand-in server reads it from
// practice-schema.sql beside its script.

#include "data/PracticeSchema.h"

#include <QFile>
#include <QTextStream>

int main(int argc, char *argv[])
{
    const QByteArray sql = PracticeSchema::CreateSql().toUtf8();
    if (argc < 2) {
        QTextStream(stdout) << sql;
        return 0;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(sql) != sql.size()) {
        QTextStream(stderr) << "practice-schema: cannot write " << file.fileName() << ": " << file.errorString()
                            << Qt::endl;
        return 1;
    }
    return 0;
}
