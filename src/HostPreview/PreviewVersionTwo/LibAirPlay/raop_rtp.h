#pragma once

#include "HostPreview/PreviewVersionTwo/LibAirPlay/httplog.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/raop.h"

// One audio session: three UDP ports and a thread that orders the RTP packets and hands
// them to the host (which drops them).
typedef struct raop_rtp_s raop_rtp_t;

raop_rtp_t* raop_rtp_init(logger_t* logger, raop_callbacks_t* callbacks, int codec_type);
void raop_rtp_start(raop_rtp_t* raop_rtp, int use_udp, unsigned short control_rport,
                    unsigned short timing_rport, unsigned short* control_lport, unsigned short* timing_lport,
                    unsigned short* data_lport);
void raop_rtp_set_volume(raop_rtp_t* raop_rtp, float volume);
void raop_rtp_set_metadata(raop_rtp_t* raop_rtp, const char* data, int datalen);
void raop_rtp_set_coverart(raop_rtp_t* raop_rtp, const char* data, int datalen);
void raop_rtp_set_progress(raop_rtp_t* raop_rtp, unsigned int start, unsigned int curr, unsigned int end);
void raop_rtp_flush(raop_rtp_t* raop_rtp, int next_seq);
void raop_rtp_stop(raop_rtp_t* raop_rtp);
void raop_rtp_destroy(raop_rtp_t* raop_rtp);
