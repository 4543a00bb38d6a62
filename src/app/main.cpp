#include "core/TevixPaths.h"

#include <QCoreApplication>
#include <QTextStream>

// Until the server window exists the program only reports what it would use.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream(stdout) << "Tevix Link\nBase folder: " << BaseFolder()
                        << "\nThe server window is not built yet.\n";
    return 0;
}
