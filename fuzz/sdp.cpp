// The session description in an ANNOUNCE body, and every value the service reads from it.
#include "HostPreview/PreviewVersionTwo/LibAirPlay/sdp.h"

#include "support/FuzzInput.h"

#include <cstdint>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sdp_t* sdp = sdp_init(reinterpret_cast<const char*>(data), int(size));
    if (!sdp)
        return 0;
    for (const char* value :
         {sdp_get_version(sdp), sdp_get_origin(sdp), sdp_get_session(sdp), sdp_get_connection(sdp),
          sdp_get_time(sdp), sdp_get_media(sdp), sdp_get_rtpmap(sdp), sdp_get_fmtp(sdp),
          sdp_get_rsaaeskey(sdp), sdp_get_fpaeskey(sdp), sdp_get_aesiv(sdp), sdp_get_min_latency(sdp)})
        touchText(value);
    sdp_destroy(sdp);
    return 0;
}
