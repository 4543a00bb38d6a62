#include "app/AppDialogs.h"
#include "app/ErrorGuard.h"
#include "app/FormMain.h"
#include "app/InstallDialogs.h"
#include "app/MessageBoxPrompt.h"
#include "app/PassState.h"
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
    // Every dialog of the main window and of the first run.
    TFormDialogs dialogs;
    SetAppDialogs(&dialogs);
    TDataServicesHL7::SetFirstUserDialogs(&dialogs);
    TTransferWindows transferWindows; // the test transfer's window
    SetInternationalFormats();

    int code = 1;
    try {
        TStartup startup;
        code = startup.Run(QApplication::arguments());
        if (code < 0) {
            TformMain window;
            // Windows that move the shared partner cursor ask whether a pass walks it.
            TFunctionPassState passState([&window] { return window.Control().PassRunning(); });
            SetPassState(&passState);
            QObject::connect(startup.Guard(), &TSingleInstance::activateRequested, &window, &TformMain::Activate);
            QObject::connect(&window, &TformMain::closed, &app, &QCoreApplication::quit);
            window.show();
            code = QApplication::exec();
            SetPassState(nullptr);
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
