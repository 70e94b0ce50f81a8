"""Fixtures of the end-to-end tests (see harness.py for the classes behind them).

    netns        NetworkPair: .sender/.receiver namespace names, .sender_ip/.receiver_ip,
                 .run_sender(argv)/.run_receiver(argv), .popen_sender/.popen_receiver
    xserver      XServer in the sender namespace: .env = {"DISPLAY": ...}; configure with
                 @pytest.mark.xserver(width=5120, height=1600, window_manager=True)
    pulse        PulseServer: .env = {"PULSE_SERVER": ...}, sinks "VorlixAudio" and
                 "speakers" (default), .pactl(...), .sinks(), .default_sink()
    app_env      private HOME and XDG folders for the application (a dict)
    artifacts    this test's folder under $VORLIX_BINARY_DIR/e2e-artifacts
    emulator     factory: emulator(*args, config=None) starts a receiver emulator in the
                 receiver namespace and returns harness.Emulator; stopped afterwards
    vorlix_binary  path of the built application (skips when it is not built)
    app_environment  everything together: app_env + DISPLAY + PULSE_SERVER + Qt settings
    launch_app   factory: launch_app(*args, env=None) starts the application in the sender
                 namespace with app_environment (plus env), output in artifacts/app.log;
                 returns the Popen; stopped afterwards, with a screenshot in artifacts; the
                 test fails when it exits with another status than expect_status (default 0)
                 or its output or log holds a sanitizer report
    app_log_dir  the application's log folder (its cache folder) inside app_env
"""

import os
import re
import subprocess

import pytest

import harness


def pytest_configure(config):
    config.addinivalue_line("markers", "xserver(width, height, depth, window_manager): options of the private X server")


@pytest.fixture(scope="session")
def e2e_ready():
    problem = harness.missing_prerequisites(("ip", "Xvfb", "pulseaudio", "pactl"))
    if problem:
        pytest.skip(problem)


@pytest.fixture
def artifacts(request):
    root = os.environ.get("VORLIX_BINARY_DIR")
    base = os.path.join(root, "e2e-artifacts") if root else os.path.join("/tmp", "vorlix-e2e-artifacts")
    name = re.sub(r"[^A-Za-z0-9_.-]+", "_", request.node.nodeid.split("::", 1)[-1])
    module = os.path.splitext(os.path.basename(request.node.fspath))[0]
    path = os.path.join(base, module, name)
    if os.path.isdir(path):
        import shutil

        shutil.rmtree(path)
    os.makedirs(path)
    return path


@pytest.fixture
def netns(e2e_ready):
    pair = harness.NetworkPair().create()
    try:
        yield pair
    finally:
        pair.destroy()


@pytest.fixture
def xserver(request, netns, artifacts):
    marker = request.node.get_closest_marker("xserver")
    options = dict(marker.kwargs) if marker else {}
    server = harness.XServer(netns=netns, ns=netns.sender, log_dir=artifacts, **options).start()
    try:
        yield server
    finally:
        server.stop()


@pytest.fixture
def pulse(e2e_ready, artifacts):
    server = harness.PulseServer(base_dir=os.path.join(artifacts, "pulse")).start()
    try:
        yield server
    finally:
        server.stop()


@pytest.fixture
def app_env(artifacts):
    return harness.private_folders(os.path.join(artifacts, "app"))


@pytest.fixture
def emulator(netns, artifacts):
    started = []

    def start(*args, config=None, name=None):
        state = os.path.join(artifacts, name or "emulator%d" % (len(started) + 1))
        emu = harness.Emulator(state, args=args, config=config, netns=netns, ns=netns.receiver)
        started.append(emu)
        return emu.start()

    try:
        yield start
    finally:
        for emu in reversed(started):
            emu.stop()


@pytest.fixture
def vorlix_binary():
    return harness.built_binary("vorlix", what="the application")


@pytest.fixture
def app_environment(app_env, xserver, pulse):
    env = dict(os.environ)
    env.update(app_env)
    env.update(xserver.env)
    env.update(pulse.env)
    env["QT_QPA_PLATFORM"] = "xcb"
    env.pop("WAYLAND_DISPLAY", None)
    return env


@pytest.fixture
def app_log_dir(app_env):
    return os.path.join(app_env["XDG_CACHE_HOME"], "com.vorlix.VorlixPub")


@pytest.fixture
def launch_app(netns, xserver, app_environment, vorlix_binary, artifacts, app_log_dir):
    started = []

    def launch(*args, env=None, expect_status=(0,)):
        output = os.path.join(artifacts, "app%s.log" % ("" if not started else len(started) + 1))
        log = open(output, "w")
        full_env = dict(app_environment)
        full_env.update(env or {})
        proc = netns.popen_sender([vorlix_binary] + list(args), env=full_env, stdout=log, stderr=subprocess.STDOUT)
        started.append((proc, set(expect_status), output))
        return proc

    try:
        yield launch
    finally:
        if started:
            xserver.screenshot(os.path.join(artifacts, "screen-at-end.png"))
        for proc, _, _ in reversed(started):
            harness.stop_process(proc)
    # Stopped with SIGTERM, the application ends in order with 0; anything else (a crash, a
    # hang that needed SIGKILL, a sanitizer's exit) or a sanitizer report fails the test.
    for proc, expected, output in started:
        harness.check_application_end(proc, expected, [output, app_log_dir])
