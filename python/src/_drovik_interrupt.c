/* Ctrl-C during a library call, included by _drovik.c (it uses that file's call_context).
 *
 * Python runs signal handlers on the main thread only, and only when that thread asks:
 * PyErr_CheckSignals on any other thread does nothing. The library polls its cancel
 * callback from its own threads while a member is coded, so a poll that checked signals
 * would never see one. Instead a call made on the main thread runs on a thread of its
 * own (one kept for the purpose) while the main thread waits in slices of at most 20 ms,
 * with the GIL released, and calls PyErr_CheckSignals between them: Python's handler
 * (KeyboardInterrupt for SIGINT, or whatever the program installed) runs where Python
 * expects it, and the exception it raises sets ctx->stop, which the library's poll reads
 * without the GIL, so the call ends within the library's 100 ms. The handler's exception
 * is then raised as it is. A call made on any other thread runs where it is called, as
 * no signal reaches it. */

#include <stdatomic.h>
#include <unistd.h>

/* The threading module's main thread, where signal handlers run. */
static unsigned long main_thread_ident = 0;

typedef struct offloaded_call {
  int (*call)(void* args);
  void* args;
  int status;
} offloaded_call;

/* The thread that runs the main thread's calls, started at the first one and kept, so
 * that a call finds the library's and the allocator's per-thread state warm (a fresh
 * thread per call costs about a millisecond more). Only the main thread hands it work, one
 * call at a time; the locks are semaphores, released by the other side. */
static struct {
  long pid;                /* the process that started it: a child after fork() starts its own */
  PyThread_type_lock work; /* released when helper.call is set */
  PyThread_type_lock done; /* released when helper.call has returned */
  offloaded_call* call;
  int busy; /* a call is under way (a signal handler's own call then runs in place) */
} helper;

static void helper_main(void* unused) {
  (void)unused;
  for (;;) {
    PyThread_acquire_lock(helper.work, WAIT_LOCK);
    helper.call->status = helper.call->call(helper.call->args);
    PyThread_release_lock(helper.done);
  }
}

/* With the GIL held, on the main thread: whether the helper runs (starting it if needed). */
static int helper_ready(void) {
  if (helper.work != NULL && helper.pid == (long)getpid()) {
    return 1;
  }
  PyThread_type_lock work = PyThread_allocate_lock(), done = PyThread_allocate_lock();
  if (work == NULL || done == NULL) {
    goto fail;
  }
  PyThread_acquire_lock(work, WAIT_LOCK);
  PyThread_acquire_lock(done, WAIT_LOCK);
  helper.work = work;
  helper.done = done;
  helper.busy = 0;
  if (PyThread_start_new_thread(helper_main, NULL) == PYTHREAD_INVALID_THREAD_ID) {
    helper.work = helper.done = NULL;
    goto fail;
  }
  helper.pid = (long)getpid();
  return 1;
fail:
  if (work != NULL) {
    PyThread_free_lock(work);
  }
  if (done != NULL) {
    PyThread_free_lock(done);
  }
  return 0;
}

/* With the GIL held: a signal handler's exception stops the call and is kept for the
 * caller (only the first; later signals wait for the interpreter). */
static void take_signal(call_context* ctx) {
  if (ctx->signal_type == NULL && PyErr_CheckSignals() < 0) {
    PyErr_Fetch(&ctx->signal_type, &ctx->signal_value, &ctx->signal_tb);
    atomic_store(&ctx->stop, 1);
  }
}

/* Runs call(args), a library call, with the GIL released, and returns its status; on the
 * main thread it is watched for signals as described above. */
static int run_library_call(call_context* ctx, int (*call)(void*), void* args) {
  int status;
  if (PyThread_get_thread_ident() != main_thread_ident || helper.busy || !helper_ready()) {
    Py_BEGIN_ALLOW_THREADS;
    status = call(args);
    Py_END_ALLOW_THREADS;
    return status;
  }
  offloaded_call o = {call, args, 0};
  helper.busy = 1;
  helper.call = &o;
  PyThread_release_lock(helper.work);
  for (;;) {
    PyLockStatus r;
    Py_BEGIN_ALLOW_THREADS;
    r = PyThread_acquire_lock_timed(helper.done, 20000, 1);
    Py_END_ALLOW_THREADS;
    if (r == PY_LOCK_ACQUIRED) {
      break;
    }
    take_signal(ctx);
  }
  helper.busy = 0;
  return o.status;
}

/* With the GIL held, after the call: raises the signal handler's exception, if one came,
 * whatever the call's status (its result is dropped), and returns 1; else 0. */
static int raise_signal(call_context* ctx) {
  if (ctx->signal_type == NULL) {
    return 0;
  }
  PyErr_Restore(ctx->signal_type, ctx->signal_value, ctx->signal_tb);
  ctx->signal_type = ctx->signal_value = ctx->signal_tb = NULL;
  return 1;
}

/* Records main_thread_ident; called by the module's init. */
static int find_main_thread(void) {
  PyObject* threading = PyImport_ImportModule("threading");
  if (threading == NULL) {
    return -1;
  }
  PyObject* main = PyObject_CallMethod(threading, "main_thread", NULL);
  Py_DECREF(threading);
  if (main == NULL) {
    return -1;
  }
  PyObject* ident = PyObject_GetAttrString(main, "ident");
  Py_DECREF(main);
  if (ident == NULL) {
    return -1;
  }
  main_thread_ident = PyLong_AsUnsignedLong(ident);
  Py_DECREF(ident);
  return PyErr_Occurred() ? -1 : 0;
}
