// Sharing a file with the receiver.
#include "ConnectSucceedView/ConnectSucceedViewController.h"
#include "Platform/Log.h"

void ConnectSucceedViewController::shareFileItemsPack()
{
    VLOG_INFO("file share is not available yet");
}

void ConnectSucceedViewController::fileShareButtonClickPack()
{
    VLOG_INFO("file share is not available yet");
}

void ConnectSucceedViewController::masterCon_requestShareFile(const QString& /*url*/, const QString& /*mime*/,
                                                              const QString& /*name*/)
{
    VLOG_INFO("receiving files is not available yet");
}
