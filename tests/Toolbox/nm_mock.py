"""A fake NetworkManager on a private bus (python3-dbusmock). argv[1] is the scenario:
"wifi", "wired", "disconnected" or "none" (a bus without it); argv[2], when given, is a file that
gets the mock's log of the calls it served. Prints the bus address, then serves until stdin closes."""
import os
import subprocess
import sys

import dbus
import dbusmock
from dbusmock.templates.networkmanager import (DeviceState, NMActiveConnectionState, NMState,
                                               InfrastructureMode, NM80211ApSecurityFlags)


def main():
    scenario = sys.argv[1]
    dbusmock.DBusTestCase.start_system_bus()
    address = os.environ["DBUS_SYSTEM_BUS_ADDRESS"]
    params = {}
    if scenario == "disconnected":
        params["State"] = dbus.UInt32(NMState.NM_STATE_DISCONNECTED)
    server = None
    if scenario != "none":
        log = open(sys.argv[2], "w") if len(sys.argv) > 2 else subprocess.DEVNULL
        server, _ = dbusmock.DBusTestCase.spawn_server_template("networkmanager", params, stdout=log)
        bus = dbusmock.DBusTestCase.get_dbus(system_bus=True)
        mock = dbus.Interface(bus.get_object("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager"),
                              dbusmock.MOCK_IFACE)
    if scenario == "wifi":
        dev = mock.AddWiFiDevice("wlan0", "wlp2s0", DeviceState.ACTIVATED)
        ap = mock.AddAccessPoint(dev, "Ap1", "Meeting-Room 5G", "00:11:22:33:44:55",
                                 InfrastructureMode.NM_802_11_MODE_INFRA, 5180, 54000, 82,
                                 NM80211ApSecurityFlags.NM_802_11_AP_SEC_KEY_MGMT_PSK)
        conn = mock.AddWiFiConnection(dev, "Conn1", "Meeting-Room 5G", "wpa-psk")
        mock.AddActiveConnection([dev], conn, ap, "Active1", NMActiveConnectionState.NM_ACTIVE_CONNECTION_STATE_ACTIVATED)
    elif scenario == "wired":
        dev = mock.AddEthernetDevice("eth0", "enp3s0", DeviceState.ACTIVATED)
        settings = dbus.Interface(bus.get_object("org.freedesktop.NetworkManager",
                                                 "/org/freedesktop/NetworkManager/Settings"),
                                  "org.freedesktop.NetworkManager.Settings")
        conn = settings.AddConnection(dbus.Dictionary({
            "connection": dbus.Dictionary({"id": "Wired connection 1", "uuid": "6a1ef1c6-1c6b-4b62-9c8e-8f1a2d3c4b5a",
                                           "type": "802-3-ethernet"}, signature="sv")}, signature="sa{sv}"))
        mock.AddActiveConnection([dev], conn, "/", "Active1", NMActiveConnectionState.NM_ACTIVE_CONNECTION_STATE_ACTIVATED)
    print(address, flush=True)
    sys.stdin.read()
    if server:
        server.terminate()
        server.wait()
    dbusmock.DBusTestCase.stop_dbus(dbusmock.DBusTestCase.system_bus_pid)


if __name__ == "__main__":
    main()
