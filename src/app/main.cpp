#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

// Until the server window exists the program only reports what it would use.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString home = qEnvironmentVariableIsSet("TEVIX_LINK_HOME")
        ? qEnvironmentVariable("TEVIX_LINK_HOME")
        : QDir::homePath() + QStringLiteral("/Tevix/Tevix Link");
    QTextStream(stdout) << "Tevix Link\nBase folder: " << home
                        << "\nThe server window is not built yet.\n";
    return 0;
}
