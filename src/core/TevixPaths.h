#pragma once
// Folders of the program. The base folder is $TEVIX_LINK_HOME when set,
// otherwise ~/Tevix/Tevix Link.

#include <QString>

QString BaseFolder();
QString DataFolder();        // BaseFolder() + "/Data": the link database
QString DefinitionsFolder(); // BaseFolder() + "/Definitions": *.hl7 definition files
// Creates the folder and every missing folder above it; false when that fails.
bool ForceFolder(const QString &path);
// The user's settings folder of the program: $XDG_CONFIG_HOME/Tevix Link (default
// ~/.config/Tevix Link). Holds the discovery settings TVXDS.ini and SDTraceLog.txt.
QString SettingsFolder();
