"""Shared fixtures: the built binary, run in a scratch home with a clean environment."""

import os
import subprocess
from pathlib import Path

import pytest

import servers

BINARY = os.environ.get("QTM_BINARY", "")
# What CMake says of the build that made the binary: sanitizers (several times slower) and the stopping
# points of the crash tests.
SANITIZED = os.environ.get("QTM_SANITIZED") == "1"
TEST_HOOKS = os.environ.get("QTM_TEST_HOOKS") == "1"

# Variables that would make a run depend on the machine it happens to run on.
_SCRUBBED = ("QUENDAL_HOME", "QUENDAL_LOG", "QUENDAL_LOG_PREFIX", "USERPROFILE", "SHELL", "CLICOLOR",
             "CLICOLOR_FORCE", "SSL_CERT_FILE", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
             "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY")


class Tool:
    """Runs the program with a scratch home directory and install directory."""

    def __init__(self, tmp: Path):
        self.tmp = tmp
        self.home = tmp / "home"
        self.install_dir = tmp / "tvx"
        self.env = {k: v for k, v in os.environ.items() if k not in _SCRUBBED}
        self.env["QUENDAL_HOME"] = str(self.home)
        self.env["HOME"] = str(tmp / "profile")

    def run(self, *args, env=None, input=None, cwd=None, check=None, timeout=120):
        full_env = dict(self.env)
        if env:
            for k, v in env.items():
                if v is None:
                    full_env.pop(k, None)
                else:
                    full_env[k] = v
        proc = subprocess.run([BINARY, *[str(a) for a in args]], env=full_env, input=input,
                              capture_output=True, cwd=cwd or self.tmp, timeout=timeout)
        if check is not None:
            assert proc.returncode == check, (proc.returncode, proc.stdout, proc.stderr)
        return proc

    def logs(self):
        logs = self.home / "logs"
        return sorted(logs.rglob("*.txt")) if logs.exists() else []


@pytest.fixture
def tool(tmp_path):
    assert BINARY, "QTM_BINARY must name the built program"
    return Tool(tmp_path)


@pytest.fixture
def http_server():
    """A plain HTTP server on 127.0.0.1 (servers.Server), stopped after the test."""
    server = servers.Server()
    yield server
    server.stop()


@pytest.fixture
def https_server(tmp_path):
    """An HTTPS server on 127.0.0.1 with a fresh self-signed certificate, whose file is `cert_file`;
    stopped after the test."""
    server = servers.https_server(tmp_path)
    yield server
    server.stop()
