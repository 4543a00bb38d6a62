/*
 * Provides the file and folder choosers through a replaceable global: FileDialogs returns the
 * installed IFileDialogs, or else a function-local TQtFileDialogs that runs modal QFileDialogs.
 * SetFileDialogs only stores the pointer.
 */
#include "app/FileDialogs.h"

#include <QFileDialog>

namespace {
class TQtFileDialogs : public IFileDialogs {
public:
    QString ChooseFolder(QWidget *parent, const QString &title, const QString &startFolder) override
    {
        QFileDialog dialog(parent, title, startFolder);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        // A cancel and an empty selection both come back as an empty string.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().constFirst();
    }

    QString ChooseSaveFile(QWidget *parent, const QString &title, const QString &proposedPath,
                           const QString &filter, const QString &defaultSuffix) override
    {
        QFileDialog dialog(parent, title, proposedPath, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(defaultSuffix);
        // Hidden files are listed too: a report may go into a dot folder.
        dialog.setFilter(dialog.filter() | QDir::Hidden);
        // Preselects the proposed name, so accepting at once returns it.
        dialog.selectFile(proposedPath);
        // The overwrite question is the dialog's own (on by default).
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().constFirst();
    }
};

// Not owned; the caller keeps it alive while it is installed.
IFileDialogs *installed = nullptr;
} // namespace

IFileDialogs &FileDialogs()
{
    static TQtFileDialogs fallback;
    return installed ? *installed : fallback;
}

void SetFileDialogs(IFileDialogs *dialogs)
{
    installed = dialogs;
}
