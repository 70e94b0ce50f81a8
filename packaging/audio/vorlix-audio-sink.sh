#!/bin/sh
# Creates (or removes) the virtual sound output "VorlixAudio" in the running sound server
# (PulseAudio, or PipeWire's pulse server). What plays on it is captured from its monitor,
# "VorlixAudio.monitor", the capture device of the cast ("VorlixEngine:0" on the Mac).
#   vorlix-audio-sink.sh [install|remove|status]
set -eu

SINK=VorlixAudio

has_sink() {
    pactl list short sinks 2>/dev/null | awk '{print $2}' | grep -qx "$SINK"
}

case "${1:-install}" in
install)
    if has_sink; then
        echo "$SINK already present"
        exit 0
    fi
    pactl load-module module-null-sink sink_name="$SINK" rate=44100 channels=2 \
        sink_properties=device.description="$SINK" >/dev/null
    has_sink && echo "$SINK created"
    ;;
remove)
    for m in $(pactl list short modules | awk -v s="sink_name=$SINK" '$2 == "module-null-sink" && index($0, s) {print $1}'); do
        pactl unload-module "$m"
    done
    echo "$SINK removed"
    ;;
status)
    if has_sink; then echo "present"; else echo "absent"; exit 1; fi
    ;;
*)
    echo "usage: $0 [install|remove|status]" >&2
    exit 2
    ;;
esac
