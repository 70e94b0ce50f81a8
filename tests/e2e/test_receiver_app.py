# ctest-labels: builtin-receiver
"""The built-in receiver inside the real application: started at launch on 51040 and 51030
with a key of its own, closed to anyone while no receiver is chosen, and stopped in the
orderly stop before the process ends."""

import os
import signal
import stat

import harness

BUNDLE = "com.vorlix.VorlixPub"


def listening(netns, port):
    result = netns.run_sender(["ss", "-Hltn", "sport = :%d" % port], timeout=10)
    return "LISTEN" in result.stdout


def app_output(artifacts):
    with open(os.path.join(artifacts, "app.log"), errors="replace") as f:
        return f.read()


def test_receiver_runs_for_the_application(launch_app, app_env, netns, artifacts):
    app = launch_app()
    harness.wait_until(lambda: app.poll() is not None or (listening(netns, 51040) and listening(netns, 51030)),
                       timeout=30, what="the receiver's ports")
    assert app.poll() is None, app_output(artifacts)[-3000:]

    key = os.path.join(app_env["XDG_CONFIG_HOME"], BUNDLE, "receiver_key.pem")
    harness.wait_until(lambda: os.path.exists(key), timeout=10, what="the receiver key")
    assert stat.S_IMODE(os.stat(key).st_mode) == 0o600
    with open(key) as f:
        assert f.read().startswith("-----BEGIN RSA PRIVATE KEY-----")
    assert "AirTune start success." in app_output(artifacts)

    # No receiver is chosen yet: the connection is closed without an answer.
    refused = netns.run_receiver(["curl", "-s", "-i", "--max-time", "10", "-X", "OPTIONS",
                                  "rtsp://%s:51040/" % netns.sender_ip], timeout=30)
    assert refused.stdout == ""
    assert refused.returncode != 0

    app.send_signal(signal.SIGTERM)
    assert app.wait(20) == 0
    out = app_output(artifacts)
    assert "Raop Refused connection from %s" % netns.receiver_ip in out
    # The receiver's threads ended in the stop, not with the process.
    assert "Raop HTTP thread Exiting" in out, out[-3000:]
