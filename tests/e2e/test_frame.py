"""The program starts and ends its runs as a user meets it."""


def test_runs(tool):
    proc = tool.run()
    assert proc.returncode == 0
