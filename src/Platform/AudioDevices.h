#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Sound output devices and the default output (libpulse; PulseAudio or PipeWire's pulse
// server). Each call is a short synchronous round trip to the sound server.
// Device ids are the server's sink index plus one, so 0 always means "none".
namespace AudioDevices {

struct OutputDevice
{
    uint32_t id = 0;
    std::string name;        // the sink name, e.g. "VorlixAudio"
    std::string description; // human-readable
};

// Every output device in the server's order; empty when the server cannot be reached.
std::vector<OutputDevice> outputDevices();
// The default output's id; 0 when there is none or the server cannot be reached.
uint32_t defaultOutputId();
// The first device whose sink name equals `name`; 0 when none does.
uint32_t idByName(const std::string& name);
std::string nameOfId(uint32_t id); // "" when there is no such device
// Makes the device the default output. false (nothing changed) for 0, a device that has
// gone, or when the server refuses.
bool setDefaultOutputId(uint32_t id);

} // namespace AudioDevices
