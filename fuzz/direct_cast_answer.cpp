// One read of the receiver's answer on the direct-cast channel, as the session reads it.
#include "ConnectSucceedView/DirectCastHeartbeat.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const DirectCastHeartbeat::Answer answer = DirectCastHeartbeat::parseAnswer(data, size);
    if ((answer.objectFound && !answer.mentionsCommand) || (!answer.objectFound && answer.command != 0))
        __builtin_trap();
    return 0;
}
