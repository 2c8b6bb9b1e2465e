"""A `toolchains.json` that is hostile or broken ends the run with an error, promptly and with a short
message, whatever it holds."""

import pytest

from test_list import write_store


def run_list(tool, *extra):
    return tool.run("list", "--install-dir", tool.install_dir, *extra, timeout=30)


def test_deep_nesting_is_refused_without_crashing(tool):
    write_store(tool, "[" * 60000 + "]" * 60000)
    proc = run_list(tool)
    assert proc.returncode == 1
    err = proc.stderr.decode()
    assert err.startswith("Error: Failed to parse toolchains.json\n")
    assert "recursion limit exceeded at line 1 column 128" in err
    assert len(err) < 4096


@pytest.mark.parametrize("text, cause", [
    (b"[]\0[{\"schema\": 300}]", "trailing characters at line 1 column 3"),
    (b"[{\"schema\":1,\"toolchains\":[]}\0]", "expected `,` or `]` at line 1 column 30"),
    (b"[\"v1\0\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5"),
])
def test_a_nul_byte_is_no_end_of_text(tool, text, cause):
    write_store(tool, text)
    proc = run_list(tool, "--list-by", "identifier")
    assert proc.returncode == 1, proc.stdout
    assert proc.stderr.decode().endswith(cause + "\n")


def test_a_large_broken_file_gives_a_short_message(tool):
    # Three megabytes of a valid-looking array with one stray byte at the end.
    write_store(tool, "[" + "0," * 1_500_000 + "x]")
    proc = run_list(tool)
    assert proc.returncode == 1
    err = proc.stderr.decode()
    assert len(err) < 4096
    assert "(3000003 bytes in all)" in err
    assert err.endswith("expected value at line 1 column 3000002\n")


def test_an_element_that_fits_no_entry_is_quoted_short(tool):
    write_store(tool, '[{"toolchains": [' + ",".join(['"x"'] * 100_000) + "]}]")
    proc = run_list(tool)
    assert proc.returncode == 1
    err = proc.stderr.decode()
    assert len(err) < 4096
    assert err.endswith("data did not match any variant of untagged enum ToolchainsFileEntry\n")
