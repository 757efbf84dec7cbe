/* drovik._drovik: the library's calls for Python, over include/drovik.h alone.
 *
 * Thin on purpose: the interface a Python user sees (keyword arguments, error classes,
 * file objects, incremental objects, the info record) is the pure-Python package around
 * this module. Every call that works on data releases the GIL; the streaming calls take
 * Python callables as their read and write functions and take the GIL back only while
 * such a callable runs, so other Python threads go on meanwhile.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdatomic.h>
#include <string.h>

#include "drovik.h"

/* The package's error factory: called as factory(code, message), returns the exception
 * to raise (an instance of the drovik.Error subclass for that code). */
static PyObject* error_factory = NULL;

/* What one library call carries besides its arguments: the Python callables of a stream
 * call, the member records an info call collects, and the first Python exception a
 * callback raised (the library itself sees only a failing status). */
typedef struct call_context {
  PyObject* readinto;          /* readinto(memoryview) -> int, or NULL */
  PyObject* write;             /* write(memoryview) -> None, or NULL */
  PyObject* cancel;            /* cancel() -> bool, or NULL */
  PyObject* members;           /* a list the member callback appends to, or NULL */
  const unsigned char* memory; /* reading from a buffer instead of readinto */
  size_t memory_size, memory_pos;
  PyObject *exc_type, *exc_value, *exc_tb; /* a callback's exception, kept for the caller */
  PyObject *signal_type, *signal_value, *signal_tb; /* a signal handler's, the same */
  atomic_int stop; /* set by the thread that watches for signals; read by cancel polls */
} call_context;

/* With the GIL held: keeps the pending exception (the first one) for after the call. */
static void keep_exception(call_context* ctx) {
  /* Must be called while an exception is pending, since with none PyErr_Fetch leaves exc_type NULL
     and the failure would go unseen. Later exceptions are dropped, so the one reported is the one
     that started the failure. */
  if (ctx->exc_type == NULL) {
    PyErr_Fetch(&ctx->exc_type, &ctx->exc_value, &ctx->exc_tb);
  } else {
    PyErr_Clear();
  }
}

static int has_exception(call_context* ctx) { return ctx->exc_type != NULL; }

static void context_clear(call_context* ctx) {
  Py_CLEAR(ctx->exc_type);
  Py_CLEAR(ctx->exc_value);
  Py_CLEAR(ctx->exc_tb);
  Py_CLEAR(ctx->members);
  Py_CLEAR(ctx->signal_type);
  Py_CLEAR(ctx->signal_value);
  Py_CLEAR(ctx->signal_tb);
}

/* Releases a memoryview over library memory, so that a callable that kept it cannot reach
 * that memory after the callback; the callable's own exception, if any, stays pending. */
static void release_view(PyObject* view) {
  /* Calling a method with an exception pending is not allowed and could replace it, so it is set
     aside and put back. With none pending all three pointers are NULL, and PyErr_Restore then
     leaves the error state clear. */
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyObject* r = PyObject_CallMethod(view, "release", NULL);
  if (r == NULL) {
    PyErr_Clear();
  }
  Py_XDECREF(r);
  Py_DECREF(view);
  PyErr_Restore(type, value, tb);
}

static ptrdiff_t read_callback(void* user, void* buf, size_t cap) {
  call_context* ctx = (call_context*)user;
  if (ctx->memory != NULL || ctx->readinto == NULL) {
    size_t n = ctx->memory_size - ctx->memory_pos;
    if (n > cap) {
      n = cap;
    }
    if (n > 0) {
      memcpy(buf, ctx->memory + ctx->memory_pos, n);
    }
    ctx->memory_pos += n;
    return (ptrdiff_t)n;
  }
  if (cap > (size_t)PY_SSIZE_T_MAX) {
    cap = (size_t)PY_SSIZE_T_MAX;
  }
  ptrdiff_t got = -1;
  PyGILState_STATE gil = PyGILState_Ensure();
  if (!has_exception(ctx)) {
    PyObject* view = PyMemoryView_FromMemory((char*)buf, (Py_ssize_t)cap, PyBUF_WRITE);
    if (view != NULL) {
      PyObject* r = PyObject_CallOneArg(ctx->readinto, view);
      release_view(view);
      if (r == Py_None) {
        /* A non-blocking stream with nothing ready: not the end of the input. */
        Py_DECREF(r);
        PyErr_SetString(PyExc_BlockingIOError,
                        "readinto returned None: the file object has no bytes ready "
                        "without blocking");
        keep_exception(ctx);
      } else if (r != NULL) {
        Py_ssize_t n = PyLong_AsSsize_t(r);
        Py_DECREF(r);
        if (n == -1 && PyErr_Occurred()) {
          keep_exception(ctx);
        } else if (n < 0 || (size_t)n > cap) {
          PyErr_Format(PyExc_ValueError, "readinto returned %zd for a buffer of %zu bytes", n, cap);
          keep_exception(ctx);
        } else {
          got = n;
        }
      } else {
        keep_exception(ctx);
      }
    } else {
      keep_exception(ctx);
    }
  }
  PyGILState_Release(gil);
  return got;
}

/* The library's write function: 0 when the callable returned, 1 when it raised or an earlier
   callback had already failed. What write returns is dropped without a look, so it must take the
   whole view in one call; a short count is not noticed. */
static int write_callback(void* user, const void* buf, size_t n) {
  call_context* ctx = (call_context*)user;
  int failed = 1;
  PyGILState_STATE gil = PyGILState_Ensure();
  if (!has_exception(ctx)) {
    /* The cast drops const only to fit the signature; PyBUF_READ makes the view read-only, so the
       callable cannot change the library's data. */
    PyObject* view = PyMemoryView_FromMemory((char*)buf, (Py_ssize_t)n, PyBUF_READ);
    if (view != NULL) {
      PyObject* r = PyObject_CallOneArg(ctx->write, view);
      release_view(view);
      if (r != NULL) {
        Py_DECREF(r);
        failed = 0;
      } else {
        keep_exception(ctx);
      }
    } else {
      keep_exception(ctx);
    }
  }
  PyGILState_Release(gil);
  return failed;
}

/* Polled between members and while a member is coded: stops the call on a signal (the
 * flag _drovik_interrupt.c sets, read without the GIL), when a callback failed or when the
 * caller's cancel() says so. A call without Python callbacks never takes the GIL here. */
static int cancel_callback(void* user) {
  call_context* ctx = (call_context*)user;
  if (atomic_load(&ctx->stop)) {
    return 1;
  }
  if (ctx->readinto == NULL && ctx->write == NULL && ctx->cancel == NULL && ctx->members == NULL) {
    return 0;
  }
  int stop = 0;
  PyGILState_STATE gil = PyGILState_Ensure();
  if (has_exception(ctx)) {
    stop = 1;
  } else if (ctx->cancel != NULL) {
    PyObject* r = PyObject_CallNoArgs(ctx->cancel);
    if (r == NULL) {
      keep_exception(ctx);
      stop = 1;
    } else {
      stop = PyObject_IsTrue(r) != 0;
      Py_DECREF(r);
    }
  }
  PyGILState_Release(gil);
  return stop;
}

static void member_callback(void* user, const drovik_member* m) {
  call_context* ctx = (call_context*)user;
  if (ctx->members == NULL) {
    return;
  }
  PyGILState_STATE gil = PyGILState_Ensure();
  PyObject* record = Py_BuildValue(
      "{sIsOsIsKsKsK}", "index", m->index, "last", m->last ? Py_True : Py_False, "chunk_count",
      m->chunk_count, "offset", (unsigned long long)m->offset, "original_size",
      (unsigned long long)m->original_size, "archive_size", (unsigned long long)m->archive_size);
  if (record == NULL || PyList_Append(ctx->members, record) < 0) {
    keep_exception(ctx);
  }
  Py_XDECREF(record);
  PyGILState_Release(gil);
}

#include "_drovik_interrupt.c"

/* The fields of drovik_params a caller may set from Python, by name. */
typedef enum { FIELD_I32, FIELD_U64 } field_kind;
/* One row of the table that parse_params uses to write a struct member through its byte offset.
   The kind sets how many bytes are written, 4 or 8, so it must match the member's real width or
   its neighbours are overwritten. */
typedef struct param_field {
  const char* name;
  size_t offset;
  field_kind kind;
} param_field;

static const param_field param_fields[] = {
    {"threads", offsetof(drovik_params, threads), FIELD_I32},
    {"chunk", offsetof(drovik_params, chunk), FIELD_U64},
    {"prime_chunks", offsetof(drovik_params, prime_chunks), FIELD_I32},
    {"backend", offsetof(drovik_params, backend), FIELD_I32},
    {"force_legacy", offsetof(drovik_params, force_legacy), FIELD_I32},
    {"best", offsetof(drovik_params, best), FIELD_I32},
    {"member_size", offsetof(drovik_params, member_size), FIELD_U64},
    {"concatenated", offsetof(drovik_params, concatenated), FIELD_I32},
    {"memory_limit", offsetof(drovik_params, memory_limit), FIELD_U64},
#ifdef DROVIK_PARAMS_HAS_MODEL
    {"model", offsetof(drovik_params, model), FIELD_I32},
#endif
};

/* Fills p from a dict {name: int}; an unknown name is a TypeError. The callbacks point
 * into ctx. */
static int parse_params(PyObject* dict, drovik_params* p, call_context* ctx) {
  /* The defaults come first, so members the dict does not name keep them, and the callbacks come
     after, so they are not reset. p now points at ctx, which must therefore outlive each library
     call made with p. */
  drovik_params_init(p);
  p->user = ctx;
  p->cancel = cancel_callback;
  p->member = member_callback;
  /* No dict at all is valid and means the defaults. */
  if (dict == NULL || dict == Py_None) {
    return 0;
  }
  if (!PyDict_Check(dict)) {
    PyErr_SetString(PyExc_TypeError, "params must be a dict");
    return -1;
  }
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    /* A key that is not a string gives NULL, which skips the search and ends in the same TypeError
       as an unknown name. */
    const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : NULL;
    const param_field* field = NULL;
    for (size_t i = 0; name != NULL && i < sizeof param_fields / sizeof param_fields[0]; i++) {
      if (strcmp(param_fields[i].name, name) == 0) {
        field = &param_fields[i];
      }
    }
    if (field == NULL) {
      PyErr_Format(PyExc_TypeError, "unknown parameter %R", key);
      return -1;
    }
    /* offset counts bytes from the start of the struct, hence the char pointer. The value is
       copied with memcpy, not through a cast pointer, once it has passed its range check. */
    char* at = (char*)p + field->offset;
    if (field->kind == FIELD_I32) {
      long v = PyLong_AsLong(value);
      if (v == -1 && PyErr_Occurred()) {
        return -1;
      }
      /* Matters where long has 64 bits: 2147483648 fits a long but not an int32_t. With a 32-bit
         long, PyLong_AsLong has already raised OverflowError for it. */
      if (v < INT32_MIN || v > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "parameter %s out of range", name);
        return -1;
      }
      int32_t v32 = (int32_t)v;
      memcpy(at, &v32, sizeof v32);
    } else {
      /* Negative numbers and those of 2^64 or more raise OverflowError here. The largest value
         equals the error mark, so 18446744073709551615 is accepted only because PyErr_Occurred is
         asked too. */
      unsigned long long v = PyLong_AsUnsignedLongLong(value);
      if (v == (unsigned long long)-1 && PyErr_Occurred()) {
        return -1;
      }
      uint64_t v64 = (uint64_t)v;
      memcpy(at, &v64, sizeof v64);
    }
  }
  return 0;
}

/* Raises the error for a failed call: the package's class for the status, carrying the
 * library's message, with a callback's own exception as its cause. A callback's exception
 * that is not an error (KeyboardInterrupt, SystemExit) is raised as it is, whatever status
 * the call ended with. */
static PyObject* raise_status(int status, const char* message, call_context* ctx) {
  if (has_exception(ctx) && !PyErr_GivenExceptionMatches(ctx->exc_type, PyExc_Exception)) {
    PyErr_Restore(ctx->exc_type, ctx->exc_value, ctx->exc_tb);
    ctx->exc_type = ctx->exc_value = ctx->exc_tb = NULL;
    return NULL;
  }
  PyObject* exc = NULL;
  if (error_factory != NULL) {
    exc = PyObject_CallFunction(error_factory, "is", status, message);
  } else {
    exc = PyObject_CallFunction(PyExc_RuntimeError, "s", message);
  }
  if (exc == NULL) {
    return NULL;
  }
  if (has_exception(ctx)) {
    PyErr_NormalizeException(&ctx->exc_type, &ctx->exc_value, &ctx->exc_tb);
    if (ctx->exc_tb != NULL) {
      PyException_SetTraceback(ctx->exc_value, ctx->exc_tb);
    }
    PyException_SetCause(exc, ctx->exc_value); /* steals the reference */
    ctx->exc_value = NULL;
  }
  PyErr_SetObject((PyObject*)Py_TYPE(exc), exc);
  Py_DECREF(exc);
  return NULL;
}

static PyObject* info_to_dict(const drovik_info* info) {
  /* The field is a fixed array that may be full to its last byte, while the "s" format reads up to
     a NUL, so a copy one byte longer gets the terminator. */
  char magic[sizeof info->magic + 1];
  memcpy(magic, info->magic, sizeof info->magic);
  magic[sizeof info->magic] = '\0';
  PyObject* d = Py_BuildValue(
      "{"
      "sO"
      "ss"
      "si"
      "sI"
      "sKsKsK"
      "sIsIsIsIsIsIsIsIsIsIsI"
      "sd"
      "sK"
      "sL"
      "sy#"
      "sI"
      "sy#"
      "sI"
      "}",
      "container", info->container ? Py_True : Py_False, "magic", magic, "generation",
      info->generation, "arith", info->arith, "archive_size",
      (unsigned long long)info->archive_size, "inner_size", (unsigned long long)info->inner_size,
      "original_size", (unsigned long long)info->original_size, "chunk_size", info->chunk_size,
      "chunk_count", info->chunk_count, "prime_chunks", info->prime_chunks, "prime1_chunks",
      info->prime1_chunks, "raw_chunks", info->raw_chunks, "variant", info->variant, "variant_word",
      info->variant_word, "tbits", info->tbits, "ext_word", info->ext_word, "flags", info->flags,
      "e8e9", info->e8e9, "learning_rate", (double)info->learning_rate, "state_bytes",
      (unsigned long long)info->state_bytes, "mtime", (long long)info->mtime, "sha256",
      (const char*)info->sha256, (Py_ssize_t)sizeof info->sha256, "members", info->members, "name",
      info->name, (Py_ssize_t)info->name_size, "archives", info->archives);
#ifdef DROVIK_INFO_HAS_MODEL
  if (d != NULL) {
    PyObject* model = PyLong_FromUnsignedLong(info->model);
    /* PyDict_SetItemString does not take over the reference, so model is released in either case.
       On failure the half-finished dict goes too, and the caller sees NULL. */
    if (model == NULL || PyDict_SetItemString(d, "model", model) < 0) {
      Py_CLEAR(d);
    }
    Py_XDECREF(model);
  }
#endif
  return d;
}

static PyObject* py_set_error_factory(PyObject* self, PyObject* args) {
  (void)self;
  PyObject* factory;
  if (!PyArg_ParseTuple(args, "O:set_error_factory", &factory)) {
    return NULL;
  }
  /* The parsed argument is borrowed, so a reference of the module's own is stored. Py_XSETREF puts
     the new value in place before it drops the old, which is NULL on the first call. */
  Py_XSETREF(error_factory, Py_NewRef(factory));
  Py_RETURN_NONE;
}

typedef struct compress_args {
  const void* src;
  size_t size;
  const char* name;
  int64_t mtime;
  const drovik_params* p;
  void* out;
  size_t out_size;
  char err[512];
} compress_args;

static int compress_call(void* a) {
  compress_args* c = (compress_args*)a;
  return drovik_compress(c->src, c->size, c->name, c->mtime, c->p, &c->out, &c->out_size, c->err,
                         sizeof c->err);
}

static PyObject* py_compress(PyObject* self, PyObject* args) {
  (void)self;
  Py_buffer data, name;
  long long mtime;
  PyObject* params = NULL;
  if (!PyArg_ParseTuple(args, "y*y*LO:compress", &data, &name, &mtime, &params)) {
    return NULL;
  }
  PyObject* result = NULL;
  call_context ctx = {0};
  drovik_params p;
  /* The stored name is handed as a C string: a name holding NUL bytes would be cut. */
  if (memchr(name.buf, 0, (size_t)name.len) != NULL) {
    PyErr_SetString(PyExc_ValueError, "the stored name may not hold NUL bytes");
  } else if (parse_params(params, &p, &ctx) == 0) {
    char* cname = PyMem_Malloc((size_t)name.len + 1);
    if (cname == NULL) {
      PyErr_NoMemory();
    } else {
      memcpy(cname, name.buf, (size_t)name.len);
      cname[name.len] = '\0';
      compress_args c = {data.buf, (size_t)data.len, cname, (int64_t)mtime, &p, NULL, 0, ""};
      const int status = run_library_call(&ctx, compress_call, &c);
      if (raise_signal(&ctx)) {
      } else if (status == DROVIK_OK) {
        result = PyBytes_FromStringAndSize(c.out, (Py_ssize_t)c.out_size);
      } else {
        raise_status(status, c.err, &ctx);
      }
      drovik_free(c.out);
      PyMem_Free(cname);
    }
  }
  context_clear(&ctx);
  PyBuffer_Release(&data);
  PyBuffer_Release(&name);
  return result;
}

typedef struct decompress_into_args {
  const void* archive;
  size_t size;
  const drovik_params* p;
  void* dst;
  size_t cap, written;
  char* err;
  size_t err_cap;
} decompress_into_args;

static int decompress_into_call(void* a) {
  decompress_into_args* d = (decompress_into_args*)a;
  return drovik_decompress_into(d->archive, d->size, d->p, d->dst, d->cap, &d->written, d->err,
                                d->err_cap);
}

/* Decodes into a bytes object of the original's size (read from the headers first), so the
 * original is held once; a concatenation, larger than its first archive says, is decoded
 * again into the size the library names. */
static PyObject* py_decompress(PyObject* self, PyObject* args) {
  (void)self;
  Py_buffer data;
  PyObject* params = NULL;
  if (!PyArg_ParseTuple(args, "y*O:decompress", &data, &params)) {
    return NULL;
  }
  PyObject* result = NULL;
  call_context ctx = {0};
  drovik_params p;
  if (parse_params(params, &p, &ctx) == 0) {
    drovik_info info;
    drovik_info_init(&info);
    char err[512] = "";
    size_t cap = 0;
    Py_BEGIN_ALLOW_THREADS;
    if (drovik_get_info(data.buf, (size_t)data.len, &info, err, sizeof err) == DROVIK_OK) {
      cap = (size_t)info.original_size;
    }
    Py_END_ALLOW_THREADS;
    for (int attempt = 0; attempt < 2; attempt++) {
      result = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)cap);
      if (result == NULL) {
        break;
      }
      err[0] = '\0';
      decompress_into_args d = {data.buf, (size_t)data.len, &p, PyBytes_AS_STRING(result), cap, 0,
                                err,      sizeof err};
      const int status = run_library_call(&ctx, decompress_into_call, &d);
      const size_t written = d.written;
      if (raise_signal(&ctx)) {
        Py_CLEAR(result);
        break;
      }
      if (status == DROVIK_OK) {
        if (written < cap) {
          _PyBytes_Resize(&result, (Py_ssize_t)written);
        }
        break;
      }
      Py_CLEAR(result);
      if (status == DROVIK_E_USAGE && written > cap && attempt == 0 && !has_exception(&ctx)) {
        cap = written; /* the concatenation's whole size */
        continue;
      }
      raise_status(status, err, &ctx);
      break;
    }
  }
  context_clear(&ctx);
  PyBuffer_Release(&data);
  return result;
}

/* info(source, params): source is a bytes-like archive or a readinto callable. Returns
 * (info dict, list of member dicts). */
static PyObject* py_info(PyObject* self, PyObject* args) {
  (void)self;
  PyObject *source, *params;
  if (!PyArg_ParseTuple(args, "OO:info", &source, &params)) {
    return NULL;
  }
  Py_buffer data = {0};
  int have_buffer = PyObject_CheckBuffer(source);
  if (have_buffer && PyObject_GetBuffer(source, &data, PyBUF_SIMPLE) < 0) {
    return NULL;
  }
  PyObject* result = NULL;
  call_context ctx = {0};
  drovik_params p;
  if (have_buffer) {
    /* An empty buffer may have a NULL pointer. The empty string keeps memory non-NULL, so reads
       still come from memory, and with memory_size 0 the first one returns 0. */
    ctx.memory = data.buf != NULL ? data.buf : (const unsigned char*)"";
    ctx.memory_size = (size_t)data.len;
  } else {
    /* Not checked for being callable: if it is not, the call in read_callback raises TypeError,
       which is kept and becomes the cause of the raised error. */
    ctx.readinto = source;
  }
  ctx.members = PyList_New(0);
  if (ctx.members != NULL && parse_params(params, &p, &ctx) == 0) {
    drovik_info info;
    drovik_info_init(&info);
    char err[512] = "";
    int status;
    Py_BEGIN_ALLOW_THREADS;
    status = drovik_get_info_stream(read_callback, &ctx, &p, &info, err, sizeof err);
    Py_END_ALLOW_THREADS;
    /* The status alone is not enough: if member_callback failed on the last record, the library
       may still finish with OK, and the list would be returned one short. That case is raised
       below as DROVIK_E_IO. */
    if (status == DROVIK_OK && !has_exception(&ctx)) {
      PyObject* d = info_to_dict(&info);
      if (d != NULL) {
        /* The tuple takes its own references to both, so d is released here and the list's first
           reference goes in context_clear. */
        result = PyTuple_Pack(2, d, ctx.members);
        Py_DECREF(d);
      }
    } else {
      raise_status(status == DROVIK_OK ? DROVIK_E_IO : status, err, &ctx);
    }
  }
  context_clear(&ctx);
  if (have_buffer) {
    PyBuffer_Release(&data);
  }
  return result;
}

/* Turns None into the NULL that cancel_callback tests. The result is borrowed, like the argument. */
static PyObject* optional_callable(PyObject* o) { return o == Py_None ? NULL : o; }

typedef struct stream_args {
  call_context* ctx;
  const char* name;
  int64_t mtime;
  const drovik_params* p;
  drovik_info* info;
  char err[512];
} stream_args;

static int compress_stream_call(void* a) {
  stream_args* s = (stream_args*)a;
  return drovik_compress_stream(read_callback, write_callback, s->ctx, s->name, s->mtime, s->p,
                                s->err, sizeof s->err);
}

static int decompress_stream_call(void* a) {
  stream_args* s = (stream_args*)a;
  return drovik_decompress_stream(read_callback, write_callback, s->ctx, s->p, s->info, s->err,
                                  sizeof s->err);
}

/* compress_stream(readinto, write, name, mtime, params, cancel) */
static PyObject* py_compress_stream(PyObject* self, PyObject* args) {
  (void)self;
  PyObject *readinto, *write, *params, *cancel;
  const char* name;
  Py_ssize_t name_len;
  long long mtime;
  if (!PyArg_ParseTuple(args, "OOy#LOO:compress_stream", &readinto, &write, &name, &name_len,
                        &mtime, &params, &cancel)) {
    return NULL;
  }
  if (memchr(name, 0, (size_t)name_len) != NULL) {
    PyErr_SetString(PyExc_ValueError, "the stored name may not hold NUL bytes");
    return NULL;
  }
  call_context ctx = {0};
  ctx.readinto = readinto;
  ctx.write = write;
  ctx.cancel = optional_callable(cancel);
  drovik_params p;
  PyObject* result = NULL;
  if (parse_params(params, &p, &ctx) == 0) {
    stream_args a = {&ctx, name, (int64_t)mtime, &p, NULL, ""};
    const int status = run_library_call(&ctx, compress_stream_call, &a);
    if (raise_signal(&ctx)) {
    } else if (status == DROVIK_OK && !has_exception(&ctx)) {
      result = Py_NewRef(Py_None);
    } else {
      raise_status(status == DROVIK_OK ? DROVIK_E_IO : status, a.err, &ctx);
    }
  }
  context_clear(&ctx);
  return result;
}

/* decompress_stream(readinto, write, params, cancel) -> info dict */
static PyObject* py_decompress_stream(PyObject* self, PyObject* args) {
  (void)self;
  PyObject *readinto, *write, *params, *cancel;
  if (!PyArg_ParseTuple(args, "OOOO:decompress_stream", &readinto, &write, &params, &cancel)) {
    return NULL;
  }
  call_context ctx = {0};
  ctx.readinto = readinto;
  ctx.write = write;
  ctx.cancel = optional_callable(cancel);
  drovik_params p;
  PyObject* result = NULL;
  if (parse_params(params, &p, &ctx) == 0) {
    drovik_info info;
    drovik_info_init(&info);
    stream_args a = {&ctx, NULL, 0, &p, &info, ""};
    const int status = run_library_call(&ctx, decompress_stream_call, &a);
    if (raise_signal(&ctx)) {
    } else if (status == DROVIK_OK && !has_exception(&ctx)) {
      result = info_to_dict(&info);
    } else {
      raise_status(status == DROVIK_OK ? DROVIK_E_IO : status, a.err, &ctx);
    }
  }
  context_clear(&ctx);
  return result;
}

static PyObject* py_compress_bound(PyObject* self, PyObject* args) {
  (void)self;
  Py_ssize_t size;
  if (!PyArg_ParseTuple(args, "n:compress_bound", &size)) {
    return NULL;
  }
  /* The argument is parsed as signed so that this can be caught: cast straight to size_t, -1 would
     become the largest size there is. */
  if (size < 0) {
    PyErr_SetString(PyExc_ValueError, "size must not be negative");
    return NULL;
  }
  return PyLong_FromSize_t(drovik_compress_bound((size_t)size));
}

/* compress_memory(data_or_size, params): the estimate for these bytes, or for any input of
 * that size. */
static PyObject* py_compress_memory(PyObject* self, PyObject* args) {
  (void)self;
  PyObject *source, *params;
  if (!PyArg_ParseTuple(args, "OO:compress_memory", &source, &params)) {
    return NULL;
  }
  call_context ctx = {0};
  drovik_params p;
  if (parse_params(params, &p, &ctx) < 0) {
    return NULL;
  }
  p.cancel = NULL;
  p.member = NULL;
  uint64_t bytes;
  /* An int is a size; a bool is neither a size nor data. */
  if (PyLong_Check(source) && !PyBool_Check(source)) {
    unsigned long long size = PyLong_AsUnsignedLongLong(source);
    if (size == (unsigned long long)-1 && PyErr_Occurred()) {
      return NULL;
    }
    Py_BEGIN_ALLOW_THREADS;
    bytes = drovik_compress_memory(NULL, (uint64_t)size, &p);
    Py_END_ALLOW_THREADS;
  } else {
    Py_buffer data;
    if (PyObject_GetBuffer(source, &data, PyBUF_SIMPLE) < 0) {
      return NULL;
    }
    Py_BEGIN_ALLOW_THREADS;
    bytes = drovik_compress_memory(data.buf, (uint64_t)data.len, &p);
    Py_END_ALLOW_THREADS;
    PyBuffer_Release(&data);
  }
  return PyLong_FromUnsignedLongLong(bytes);
}

/* Works like compress_memory with the callbacks off, but the library call returns a status, so the
   estimate comes back through bytes and a failure is raised with the library's message. */
static PyObject* py_decompress_memory(PyObject* self, PyObject* args) {
  (void)self;
  Py_buffer head;
  PyObject* params;
  if (!PyArg_ParseTuple(args, "y*O:decompress_memory", &head, &params)) {
    return NULL;
  }
  call_context ctx = {0};
  drovik_params p;
  PyObject* result = NULL;
  if (parse_params(params, &p, &ctx) == 0) {
    p.cancel = NULL;
    p.member = NULL;
    uint64_t bytes = 0;
    char err[512] = "";
    int status;
    Py_BEGIN_ALLOW_THREADS;
    status = drovik_decompress_memory(head.buf, (size_t)head.len, &p, &bytes, err, sizeof err);
    Py_END_ALLOW_THREADS;
    if (status == DROVIK_OK) {
      result = PyLong_FromUnsignedLongLong(bytes);
    } else {
      raise_status(status, err, &ctx);
    }
  }
  context_clear(&ctx);
  PyBuffer_Release(&head);
  return result;
}

static PyObject* py_is_member_archive(PyObject* self, PyObject* args) {
  (void)self;
  Py_buffer head;
  if (!PyArg_ParseTuple(args, "y*:is_member_archive", &head)) {
    return NULL;
  }
  int yes = drovik_is_member_archive(head.buf, (size_t)head.len);
  PyBuffer_Release(&head);
  return PyBool_FromLong(yes);
}

/* preset(level, extreme) -> {model, chunk, best, member_size}: the fields a level sets
 * (drovik_params_preset), for the package to lay its own keywords over. */
static PyObject* py_preset(PyObject* self, PyObject* args) {
  (void)self;
  int level, extreme;
  if (!PyArg_ParseTuple(args, "ip:preset", &level, &extreme)) {
    return NULL;
  }
  drovik_params p;
  drovik_params_init(&p);
  if (drovik_params_preset(&p, level, extreme) != DROVIK_OK) {
    PyErr_Format(PyExc_ValueError, "no level %d (levels: 0 .. %d)", level, DROVIK_PRESET_COUNT - 1);
    return NULL;
  }
  return Py_BuildValue("{sisKsisK}", "model", (int)p.model, "chunk", (unsigned long long)p.chunk,
                       "best", (int)p.best, "member_size", (unsigned long long)p.member_size);
}

/* drovik.cluster's calls, in a file of their own. */
#include "_drovik_members.c"

static PyMethodDef methods[] = {
    {"set_error_factory", py_set_error_factory, METH_VARARGS,
     "set_error_factory(factory): factory(code, message) makes the exception to raise"},
    {"compress", py_compress, METH_VARARGS, "compress(data, name, mtime, params) -> bytes"},
    {"decompress", py_decompress, METH_VARARGS, "decompress(data, params) -> bytes"},
    {"info", py_info, METH_VARARGS, "info(data_or_readinto, params) -> (info dict, member dicts)"},
    {"compress_stream", py_compress_stream, METH_VARARGS,
     "compress_stream(readinto, write, name, mtime, params, cancel)"},
    {"decompress_stream", py_decompress_stream, METH_VARARGS,
     "decompress_stream(readinto, write, params, cancel) -> info dict"},
    {"compress_bound", py_compress_bound, METH_VARARGS, "compress_bound(size) -> int"},
    {"compress_memory", py_compress_memory, METH_VARARGS,
     "compress_memory(data_or_size, params) -> int"},
    {"decompress_memory", py_decompress_memory, METH_VARARGS,
     "decompress_memory(head, params) -> int"},
    {"is_member_archive", py_is_member_archive, METH_VARARGS, "is_member_archive(head) -> bool"},
    {"preset", py_preset, METH_VARARGS, "preset(level, extreme) -> the fields the level sets"},
    {NULL, NULL, 0, NULL},
};

/* The error factory lives in a static variable, not in per-module state. An m_size of -1 tells
   Python so, and that the module does not support sub-interpreters. */
static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT,
    .m_name = "drovik._drovik",
    .m_doc = "The drovik library's calls; use the drovik package.",
    .m_size = -1,
    .m_methods = methods,
};

PyMODINIT_FUNC PyInit__drovik(void) {
  PyObject* m = PyModule_Create(&module);
  if (m == NULL) {
    return NULL;
  }
  if (find_main_thread() < 0 || PyModule_AddFunctions(m, member_methods) < 0) {
    Py_DECREF(m);
    return NULL;
  }
  static const struct {
    const char* name;
    long value;
  } constants[] = {
      {"OK", DROVIK_OK},
      {"E_USAGE", DROVIK_E_USAGE},
      {"E_CORRUPT", DROVIK_E_CORRUPT},
      {"E_UNSUPPORTED", DROVIK_E_UNSUPPORTED},
      {"E_MEMORY", DROVIK_E_MEMORY},
      {"E_IO", DROVIK_E_IO},
      {"E_LEGACY", DROVIK_E_LEGACY},
      {"E_BACKEND", DROVIK_E_BACKEND},
      {"E_INTERNAL", DROVIK_E_INTERNAL},
      {"E_CANCELLED", DROVIK_E_CANCELLED},
      {"MEMBER_SIZE_MIN", (long)DROVIK_MEMBER_SIZE_MIN},
      {"MEMBER_SIZE_MAX", (long)DROVIK_MEMBER_SIZE_MAX},
      {"VERSION_NUMBER", DROVIK_VERSION_NUMBER},
      {"PRESET_COUNT", DROVIK_PRESET_COUNT},
      {"PRESET_DEFAULT", DROVIK_PRESET_DEFAULT},
  };
  for (size_t i = 0; i < sizeof constants / sizeof constants[0]; i++) {
    if (PyModule_AddIntConstant(m, constants[i].name, constants[i].value) < 0) {
      Py_DECREF(m);
      return NULL;
    }
  }
#ifdef DROVIK_PARAMS_HAS_MODEL
  const long model_field = 1;
#else
  const long model_field = 0;
#endif
  if (PyModule_AddIntConstant(m, "has_model", model_field) < 0 ||
      PyModule_AddStringConstant(m, "version", drovik_version()) < 0 ||
      PyModule_AddIntConstant(m, "version_number", (long)drovik_version_number()) < 0 ||
      PyModule_AddStringConstant(m, "build_flavor", drovik_build_flavor()) < 0) {
    Py_DECREF(m);
    return NULL;
  }
  return m;
}
