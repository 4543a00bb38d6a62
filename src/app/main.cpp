#include "app/AppDialogs.h"
#include "app/ErrorGuard.h"
#include "app/FormMain.h"
#include "app/InstallDialogs.h"
#include "app/MessageBoxPrompt.h"
#include "app/ProgramDialogs.h"
#include "app/Startup.h"
#include "app/TransferWindow.h"
#include "processing/InternationalFormats.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    TTevixApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tevix Link"));
    // A start-up dialog that closes must not end the program; the main window ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    TMessageBoxPrompt prompt;
    SetUserPrompt(&prompt);
    TProgramDialogs dialogs;
    SetAppDialogs(&dialogs);
    TTransferWindows transferWindows; // the test transfer's window
    TNotBuiltFirstUserDialogs firstUser;
    TDataServicesHL7::SetFirstUserDialogs(&firstUser);
    SetInternationalFormats();
    InstallFormDialogs();

    int code = 1;
    try {
        TStartup startup;
        code = startup.Run(QApplication::arguments());
        if (code < 0) {
            TformMain window;
            QObject::connect(startup.Guard(), &TSingleInstance::activateRequested, &window, &TformMain::Activate);
            QObject::connect(&window, &TformMain::closed, &app, &QCoreApplication::quit);
            window.show();
            code = QApplication::exec();
        }
    } catch (...) {
        // Never an unguarded end: the box, the text on stderr, exit 1.
        const QString text = CurrentErrorText();
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        Guarded([&] { UserPrompt().Error(text); });
        code = 1;
    }
    TDataServicesHL7::SetFirstUserDialogs(nullptr);
    SetAppDialogs(nullptr);
    SetUserPrompt(nullptr);
    return code;
}
