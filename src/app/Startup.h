#pragma once
// The start of the program, up to the main window: the single-instance guard,
// the optional delay, the link database, the practice server and the first run.

#include "app/SingleInstance.h"
#include "data/dmHL7Server.h"

#include <QStringList>

#include <functional>
#include <memory>

// True when the first argument after the program is exactly "-d".
bool IsDelayArgument(const QStringList &arguments);

// Shown when making the link folders or tables fails (start-up goes on).
inline const QString ProgrammerText = QStringLiteral("To the Programmer: set the \"Connected\" property to False");

class TStartup {
public:
    TStartup();
    ~TStartup();

    // Seams for tests: the delay, the making of folders, the server finder.
    std::function<void(int ms)> Wait;
    std::function<bool(const QString &)> MakeFolder;
    std::function<void()> InstallFinder;

    // Runs the sequence. Returns -1 when the main window is to be made, or the
    // exit code. Errors that escape (a link table that cannot be opened, a base
    // folder or lock file that cannot be made) reach the caller.
    int Run(const QStringList &arguments);

    // Creates the link data module, makes the folders and tables (protected)
    // and opens the four tables (not protected).
    void OpenHL7Database();

    TSingleInstance *Guard() { return m_guard.get(); }
    TDataServicesHL7 *LinkData() { return m_linkData.get(); }

private:
    std::unique_ptr<TSingleInstance> m_guard;
    std::unique_ptr<TDataServicesHL7> m_linkData;
};
