// Host-preview control.
#include "ConnectSucceedView/ConnectSucceedViewController.h"
#include "Platform/Log.h"

void ConnectSucceedViewController::startIfpOperator()
{
    VLOG_INFO("host preview is not available yet");
}

void ConnectSucceedViewController::closeHostPreviewWindows()
{
    VLOG_INFO("host preview is not available yet");
}
