#include "app/Startup.h"

#include "app/AppDialogs.h"
#include "app/ErrorGuard.h"
#include "app/ServerFinder.h"
#include "core/TevixPaths.h"
#include "core/UserPrompt.h"
#include "data/CreateHL7Data.h"
#include "data/TevixDataServices.h"

#include <QApplication>
#include <QFile>
#include <QThread>
#include <QWidget>

#include <cstdio>

namespace {
void toStderr(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}
} // namespace

bool IsDelayArgument(const QStringList &arguments)
{
    return arguments.size() > 1 && arguments.at(1) == QLatin1String("-d");
}

TStartup::TStartup()
    : Wait([](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }),
      MakeFolder([](const QString &path) { return ForceFolder(path); }),
      InstallFinder([] { InstallDiscoveryServerFinder(); })
{
}

TStartup::~TStartup() = default;

int TStartup::Run(const QStringList &arguments)
{
    // 1. One copy per base folder.
    m_guard = std::make_unique<TSingleInstance>(BaseFolder());
    if (m_guard->Acquire() == TSingleInstance::Result::Refused) {
        toStderr(QStringLiteral("Tevix Link is already running for %1; that copy was brought to the front.")
                     .arg(BaseFolder()));
        return 0;
    }
    // Until the main window exists, a second start raises the dialog on screen.
    QObject::connect(m_guard.get(), &TSingleInstance::activateRequested, m_guard.get(), [] {
        if (QWidget *w = QApplication::activeModalWidget()) {
            w->showNormal();
            w->raise();
            w->activateWindow();
        }
    });

    // 2. Started with the system: give the network time.
    if (IsDelayArgument(arguments))
        Wait(30000);

    // 3. The link database.
    OpenHL7Database();

    // 4. The practice server.
    InstallFinder();
    if (!TevixDataService().FindTheServer()) {
        m_linkData->CloseLinkSession();
        QString message = LastFinderMessage();
        if (message.isEmpty())
            message = QStringLiteral("No practice database server was found.");
        toStderr(message);
        // The user who chose no server, or saw the server refuse the login, was told.
        if (!LastFinderLoginRefused() && !LastFinderAborted())
            UserPrompt().Error(message);
        return 1;
    }

    // 5. The first run: nobody is logged in on this path.
    if (m_linkData->CreatedFirstUser())
        AppDialogs().ShowSettings();
    return -1;
}

void TStartup::OpenHL7Database()
{
    m_linkData = std::make_unique<TDataServicesHL7>();
    try {
        const QString data = DataFolder();
        for (const QString &folder : {data, DefinitionsFolder()})
            if (!MakeFolder(folder))
                throw Exception(QStringLiteral("The folder \"%1\" cannot be created.").arg(folder));
        // The partners' transfer passwords are kept in the link database: owner only.
        QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_linkData->SetDirectory(data);
        CreateHL7Tables(data);
    } catch (...) {
        const QString text = ProgrammerText + QLatin1Char('\n') + CurrentErrorText();
        toStderr(text);
        UserPrompt().Information(text);
    }
    m_linkData->OpenTables();
}
