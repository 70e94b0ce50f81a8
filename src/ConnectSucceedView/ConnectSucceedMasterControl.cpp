// The master-control channel. Until the channel itself is built here, only the writer exists.
#include "ConnectSucceedView/ConnectSucceedViewController.h"
#include "Platform/Log.h"
#include "Toolbox/VorlixGlobal.h"

void ConnectSucceedViewController::sendMasterControl(const QVariantMap& message)
{
    // Another session's connection may still be open: it is not this receiver's.
    if (!isSupportMasterControl_)
        return;
    const std::optional<std::string> json = VorlixGlobal::jsonStringWithDict(message);
    if (!json) {
        VLOG_ERROR("master-control message could not be written");
        return;
    }
    const std::string line = VorlixGlobal::jsonStrReplacelinebreak(*json);
    VLOG_INFO("send to server:<{}>", line);
    VorlixGlobal::sendCommandToReceive(line);
}
