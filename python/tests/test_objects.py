"""Files and bytes to and from the server, and local binary objects."""

import os

import pytest

import tzc

ALL_BYTES = bytes(range(256))


@pytest.mark.parametrize("size, max_msg_kb", [
    (0, None),
    (1000, None),            # carried in the message
    (300 * 1024, 10),        # above MaxMsgSize: streamed from the file and into a temporary one
])
def test_a_file_goes_to_the_server_and_back(request_to, tmp_path, size, max_msg_kb):
    keys = {} if max_msg_kb is None else {"MaxMsgSize": max_msg_kb}
    req = request_to(**keys)
    data = (ALL_BYTES * (size // 256 + 1))[:size]
    sent = tmp_path / "sent é.bin"
    sent.write_bytes(data)
    req.send_file("Stored File", sent)
    back = tmp_path / "back.bin"
    req.get_file("stored file", str(back))
    assert back.read_bytes() == data
    assert sent.read_bytes() == data  # left as it was
    assert req.command("LOCAL:OBJECT:GET_NUM") == "0"  # no helper object left behind
    assert req.get_bytes("Stored File") == data


def test_bytes_go_to_the_server_and_back(request_to):
    req = request_to()
    assert req.get_bytes("STANDIN_BINARY") == ALL_BYTES
    for data in [b"", b"\0\r\n|#", os.urandom(100000)]:
        req.send_bytes("blob", data)
        assert req.get_bytes("blob") == data
    assert req.command("LOCAL:OBJECT:GET_NUM") == "0"


def test_a_missing_object_raises_the_server_error(request_to, tmp_path):
    req = request_to()
    with pytest.raises(tzc.Error) as caught:
        req.get_file("no such object", tmp_path / "x")
    assert caught.value.code == 2002
    with pytest.raises(tzc.Error) as caught:
        req.send_file("x", tmp_path / "missing file")
    assert (caught.value.cls, caught.value.code) == ("OBJECT", 107)
    assert req.command("LOCAL:OBJECT:GET_NUM") == "0"


def test_get_bytes_refuses_other_kinds(request_to):
    with pytest.raises(TypeError):
        request_to().get_bytes("STANDIN_STRING")


def test_local_binary_objects(tmp_path):
    with tzc.Request() as req:
        for data in [ALL_BYTES, b"", bytearray(b"abc"), memoryview(b"xyz")]:
            req.set_binary("b", data)
            assert req.get_binary("b") == bytes(data)
            assert req.command("LOCAL:OBJECT:BINARY_GET_SIZE", name="b") == str(len(data))
        with pytest.raises(tzc.Error) as caught:
            req.get_binary("none")
        assert caught.value.code == 110
