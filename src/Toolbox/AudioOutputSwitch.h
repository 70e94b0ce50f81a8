#pragma once

#include <cstdint>

// The system default sound output, for casting through "VorlixAudio". Device ids come from
// AudioDevices: 0 means none.

// The current default output's id; 0 when it cannot be read.
uint32_t get_output_device_id();
// Makes the device the default output; 0 and a device that has gone change nothing.
void set_output_device_id(uint32_t id);
// The first output device with that name; 0 when none has it.
uint32_t audio_device_id_by_name(const char* name);
// The first output device that is not `id`; 0 when there is none.
uint32_t first_output_device_except(uint32_t id);
// Switches to the named device; nothing changes when no device has that name.
void set_output_device_by_name(const char* name);
