#pragma once
// File and folder choosers behind an interface, so windows that ask for a path
// can be driven by tests. The default shows Qt's own dialogs.

#include <QString>

class QWidget;

class IFileDialogs {
public:
    virtual ~IFileDialogs() = default;
    // A folder, starting at startFolder; empty when the user cancels.
    virtual QString ChooseFolder(QWidget *parent, const QString &title, const QString &startFolder) = 0;
    // A file name to save to. filter as for QFileDialog ("Rich Text (*.rtf)");
    // defaultSuffix is added to a name typed without one; an existing file is
    // replaced only after the user agreed. Empty when the user cancels.
    virtual QString ChooseSaveFile(QWidget *parent, const QString &title, const QString &proposedPath,
                                   const QString &filter, const QString &defaultSuffix) = 0;
};

// The installed choosers, or Qt's dialogs.
IFileDialogs &FileDialogs();
void SetFileDialogs(IFileDialogs *dialogs); // not owned; null restores the default
