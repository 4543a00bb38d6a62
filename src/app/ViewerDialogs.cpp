/*
 * Each entry of the viewers' dialog set forwards to the matching free function, run inside Guarded
 * so that its exceptions are caught there.
 */
#include "app/ViewerDialogs.h"

#include "app/AboutProgram.h"
#include "app/ErrorGuard.h"
#include "app/HL7MessageView.h"
#include "app/MessageList.h"
#include "app/ViewLog.h"

void TViewerDialogs::ShowMessageList()
{
    // The leading :: picks the free function; without it the call would resolve to this member and
    // call itself.
    Guarded([] { ::ShowMessageList(); });
}

void TViewerDialogs::ShowDocumentView(qint64 messageNumber)
{
    Guarded([messageNumber] { ::ShowDocumentView(messageNumber); });
}

void TViewerDialogs::ShowTransmissionLog(const QStringList &lines)
{
    Guarded([&lines] { ::ShowTransmissionLog(lines); });
}

void TViewerDialogs::ShowAbout(bool flag)
{
    Guarded([flag] { ::ShowAbout(flag); });
}
