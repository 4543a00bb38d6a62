#pragma once
// Folders of the program. The base folder is $TEVIX_LINK_HOME when set,
// otherwise ~/Tevix/Tevix Link.

#include <QString>

QString BaseFolder();
QString DataFolder();        // BaseFolder() + "/Data": the link database
QString DefinitionsFolder(); // BaseFolder() + "/Definitions": *.hl7 definition files
// Creates the folder and every missing folder above it, readable by the owner
// only (0700); false when that fails. An existing folder keeps its modes; one
// that other users can read is logged once.
bool ForceFolder(const QString &path);
// Creates an empty file readable by the owner only (0600) when it is missing,
// so that what the program keeps there (the link database and its journal
// files, which take the database file's modes) is private from the start.
// False when it cannot be created.
bool CreatePrivateFile(const QString &path);
// The user's settings folder of the program: $XDG_CONFIG_HOME/Tevix Link (default
// ~/.config/Tevix Link). Holds the discovery settings TVXDS.ini and SDTraceLog.txt.
QString SettingsFolder();
