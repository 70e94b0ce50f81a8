/*
 * Reads and changes the system's default sound output through AudioDevices, which does the real
 * work. Switching by name first looks up the id and then goes through set_output_device_id, so
 * both ways share its zero check and log lines.
 */
#include "Toolbox/AudioOutputSwitch.h"

#include "Platform/AudioDevices.h"

#include <cstdio>
#include <string>

uint32_t get_output_device_id()
{
    const uint32_t id = AudioDevices::defaultOutputId();
    if (id != 0)
        std::printf("current output device get property no error\n");
    return id;
}

void set_output_device_id(uint32_t id)
{
    if (id != 0 && AudioDevices::setDefaultOutputId(id))
        std::printf("\n cheers, set output device id success!!!");
    std::printf("set_output_device_id-------%d , property_size = %d \n", static_cast<int>(id), 4);
    std::fflush(stdout);
}

uint32_t audio_device_id_by_name(const char* name)
{
    if (!name)
        return 0;
    return AudioDevices::idByName(name);
}

void set_output_device_by_name(const char* name)
{
    // A null name also gives id 0, so it ends in the branch below with nothing switched.
    const uint32_t id = audio_device_id_by_name(name);
    if (id == 0) {
        std::printf("set_output_device_by_name: no device named %s\n", name ? name : "(null)");
        std::fflush(stdout);
        return;
    }
    set_output_device_id(id);
}

uint32_t first_output_device_except(uint32_t id)
{
    for (const auto& device : AudioDevices::outputDevices()) {
        if (device.id != id)
            return device.id;
    }
    return 0;
}
