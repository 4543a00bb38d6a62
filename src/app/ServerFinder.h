#pragma once
// Finding the practice server at start-up. The program uses the discovery
// (its window, or the address stored in the discovery settings); the headless
// tools use the stored settings alone: [Database] ServerIP of TVXDS.ini in the
// settings folder (LocalServer=1 means this computer) and the data port 22007
// (ServerPort overrides it), never a window.

#include <QString>

// The discovery settings file of this program.
QString ProgramDiscoverySettingsFile();
// The configured address, or empty when the settings name no server.
QString ConfiguredServerAddress();
int ConfiguredServerPort();

// Installs the discovery (with its window) as the practice data module's finder.
void InstallDiscoveryServerFinder();
// Installs the settings-only finder (no window).
void InstallSettingsServerFinder();

// What the last search found or why it failed; whether the user chose no
// server; whether the server refused the login (its own box was shown then).
QString LastFinderMessage();
bool LastFinderAborted();
bool LastFinderLoginRefused();
