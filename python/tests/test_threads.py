"""Threads: one request shared by several threads, requests in parallel with the GIL released."""

import threading

import tzc


def run_threads(count, work):
    errors = []

    def guarded(i):
        try:
            work(i)
        except BaseException as e:  # reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=guarded, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=300)
        assert not t.is_alive(), "a thread hangs"
    assert not errors, errors


def test_threads_sharing_a_request_get_their_own_results():
    # Results longer than the first buffer are fetched a second time: another thread's command
    # must not slip in between.
    with tzc.Request() as req:
        def work(i):
            value = f"{i}|" * 40000
            for n in range(10):
                req.variables[f"v{i}"] = value + str(n)
                assert req.command("LOCAL:VARIABLE:GET", name=f"v{i}") == value + str(n)
                try:
                    req.command("LOCAL:OBJECT:STRING_GET_VALUE", name=f"missing{i}")
                except tzc.Error as e:
                    assert e.info == f"missing{i}"
        run_threads(4, work)


def test_the_gil_is_released_while_the_library_waits(request_to):
    slow, other = request_to(), request_to()

    def sessions():
        return len(other.command("TEST:SESSION:LIST").splitlines())

    before = sessions()
    t = threading.Thread(target=slow.command, args=("TEST:CMD:SLEEP",), kwargs={"ms": 3000})
    t.start()
    # The sleeper's session appears once its exchange has reached the server, while its thread
    # waits inside the library. Had that call kept the GIL, this thread could run only after it
    # had returned.
    while sessions() == before:
        assert t.is_alive(), "the sleeping command ended before this thread could run"
    for i in range(20):
        assert other.command("TEST:CMD:TEXT", text=str(i)) == str(i)
    assert t.is_alive()
    t.join(timeout=60)
