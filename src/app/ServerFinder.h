#pragma once
// The practice server finder of the program until discovery takes over: the
// address comes from the discovery settings ([Database] ServerIP of TVXDS.ini
// in the settings folder; LocalServer=1 means this computer) and the session
// opens on the data port 22007 (ServerPort overrides it).

#include <QString>

QString DiscoverySettingsFile();
// The configured address, or empty when the settings name no server.
QString ConfiguredServerAddress();
int ConfiguredServerPort();

// Installs the finder into the practice data module.
void InstallSettingsServerFinder();

// What the last search found or why it failed, and whether the server refused
// the login (its own box has been shown then).
QString LastFinderMessage();
bool LastFinderLoginRefused();
