"""One streaming library call run on a thread of its own, between the caller and queues.

The library's streaming calls pull their input through a read function and push their
output through a write function; Python's incremental objects and file objects are driven
the other way round (the caller pushes chunks in, or pulls bytes out). A Worker runs the
call on its own thread, with the GIL released while the library works, and trades bytes
with the caller through two bounded queues under one condition variable.
"""

import atexit
import collections
import threading
import weakref


def bytes_of(data):
    """A bytes copy of bytes-like data (anything with the buffer protocol). An int, str,
    None or list is a TypeError, as in lzma: bytes(n) would make n zero bytes."""
    if type(data) is bytes:
        return data  # immutable already
    try:
        view = memoryview(data)
    except TypeError:
        raise TypeError(f"a bytes-like object is required, not {type(data).__name__!r}") \
            from None
    with view:
        return view.tobytes()


class _Aborted(Exception):
    """Raised inside a callback of a call whose owner has gone away."""


class _Chunks:
    """A queue of bytes: memoryviews of immutable bytes objects, with their total size."""

    def __init__(self):
        self.items = collections.deque()
        self.size = 0
        self.closed = False

    def put(self, data):
        if data:
            self.items.append(memoryview(data))
            self.size += len(data)

    def take_into(self, view):
        """Moves up to len(view) bytes into view; returns how many."""
        done = 0
        while self.items and done < len(view):
            head = self.items[0]
            n = min(len(head), len(view) - done)
            view[done:done + n] = head[:n]
            done += n
            if n == len(head):
                self.items.popleft()
            else:
                self.items[0] = head[n:]
        self.size -= done
        return done

    def take(self, limit=-1):
        """Up to limit bytes (all for a negative limit) as one bytes object."""
        if limit < 0 or limit >= self.size:
            out = b"".join(self.items)
            self.items.clear()
            self.size = 0
            return out
        out = bytearray(limit)
        self.take_into(memoryview(out))
        return bytes(out)


_running = weakref.WeakSet()

# The longest the caller's thread waits without looking at signals. A signal delivered to
# that thread wakes its wait at once; one the system delivers to another thread (a
# library thread) is only seen when the wait times out and Python checks for it.
_SIGNAL_POLL = 0.05


@atexit.register
def _stop_all():
    # A call still running at exit (an object never closed) is ended and waited for, so
    # that no library thread is left inside a callback while the interpreter ends: a file
    # being written gets the rest of its archive, anything else is cancelled.
    for worker in list(_running):
        if worker.finish_at_exit:
            worker.end_input()
            worker._thread.join()
        else:
            worker.abort()


class Worker:
    """Runs call(readinto, write, cancel) on a thread. Without a source, readinto takes the
    bytes fed by feed(); without a sink, write queues the output for take()."""

    def __init__(self, call, *, source=None, sink=None, input_limit=1 << 20, output_limit=None,
                 finish_at_exit=False):
        self._call = call
        self.finish_at_exit = finish_at_exit
        self._source = source
        self._sink = sink
        self._input_limit = input_limit
        self._output_limit = output_limit
        self._cv = threading.Condition()
        self._input = _Chunks()
        self._output = _Chunks()
        self._reader_waiting = False
        self._aborted = False
        self.interrupted = False  # a signal's exception (Ctrl-C) stopped the call
        self.done = False
        self.result = None
        self.error = None
        self._thread = threading.Thread(target=self._run, name="drovik", daemon=True)
        _running.add(self)
        self._thread.start()

    # --- the worker thread's side -----------------------------------------------------

    def _run(self):
        try:
            self.result = self._call(self._readinto, self._write, self._cancelled)
        except BaseException as exc:  # handed to the caller's thread
            self.error = exc
        finally:
            with self._cv:
                self.done = True
                self._cv.notify_all()
            _running.discard(self)

    def _readinto(self, view):
        if self._aborted:
            raise _Aborted()
        if self._source is not None:
            return self._source(view)
        with self._cv:
            while not self._input.size and not self._input.closed and not self._aborted:
                self._reader_waiting = True
                self._cv.notify_all()
                self._cv.wait()
            self._reader_waiting = False
            if self._aborted:
                raise _Aborted()
            n = self._input.take_into(view)
            self._cv.notify_all()
            return n

    def _write(self, view):
        if self._aborted:
            raise _Aborted()
        if self._sink is not None:
            self._sink(view)
            return
        data = bytes(view)
        with self._cv:
            self._output.put(data)
            self._cv.notify_all()
            while (self._output_limit is not None and self._output.size > self._output_limit
                   and not self._aborted):
                self._cv.wait()
            if self._aborted:
                raise _Aborted()

    def _cancelled(self):
        return self._aborted

    # --- the caller's side ------------------------------------------------------------

    def _wait(self, ready):
        """Waits until ready() (called with the lock held) is true. An exception raised in
        the wait, a signal handler's (KeyboardInterrupt on Ctrl-C), stops the call, which
        the library does within about 100 ms, before it goes on to the caller."""
        try:
            with self._cv:
                while not ready():
                    self._cv.wait(_SIGNAL_POLL)
        except BaseException:
            self.interrupted = True
            self.abort()
            raise

    def feed(self, data, *, wait=True):
        """Queues a copy of data as input; with wait, returns once the queue is back under
        its limit (or the call has ended)."""
        data = bytes_of(data)
        with self._cv:
            if self._input.closed:
                raise ValueError("input already ended")
            self._input.put(data)
            self._cv.notify_all()
        if wait:
            self._wait(lambda: self._input.size <= self._input_limit or self.done)

    def end_input(self):
        with self._cv:
            self._input.closed = True
            self._cv.notify_all()

    def wait_idle(self):
        """Waits until the call has taken all input and waits for more, or has ended: then
        everything the input so far yields has been written."""
        self._wait(lambda: self.done or (self._reader_waiting and not self._input.size))

    def wait_output(self):
        """Waits until there is output to take or the call has ended."""
        self._wait(lambda: self._output.size or self.done)

    def take(self, limit=-1):
        with self._cv:
            out = self._output.take(limit)
            self._cv.notify_all()
            return out

    def take_into(self, view):
        with self._cv:
            n = self._output.take_into(view)
            self._cv.notify_all()
            return n

    @property
    def pending_output(self):
        return self._output.size

    def unused_input(self):
        """The input the call did not read (after it ended)."""
        with self._cv:
            return self._input.take()

    def join(self):
        """Waits for the end of the call; raises its error."""
        self._wait(lambda: self.done)
        self._thread.join()
        self.raise_error()
        return self.result

    def raise_error(self):
        if self.done and self.error is not None:
            raise self.error

    def abort(self):
        """Stops the call at its next read, write or cancellation poll and waits for it."""
        with self._cv:
            self._aborted = True
            self._cv.notify_all()
        if self._thread is not threading.current_thread():
            self._thread.join()
