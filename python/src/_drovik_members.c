/* The one-member calls of drovik.h for drovik.cluster, included by _drovik.c (it shares
 * that file's parameter parsing and errors): a member coded at its place, a member placed
 * from its header, a member decoded alone. A place travels as the tuple
 * (index, last, offset, total_size, total_sha256, archive_size). */

static PyObject* place_tuple(const drovik_member_place* pl) {
  /* Variadic arguments get no conversion to the format's types, hence the casts. The digest
     carries an explicit length because it may contain zero bytes. The result has six items while
     compress_member accepts exactly five, so archive_size must be dropped before a place is passed
     back. */
  return Py_BuildValue("(IOKKy#K)", pl->index, pl->last ? Py_True : Py_False,
                       (unsigned long long)pl->offset, (unsigned long long)pl->total_size,
                       (const char*)pl->total_sha256, (Py_ssize_t)sizeof pl->total_sha256,
                       (unsigned long long)pl->archive_size);
}

/* Carries one call's inputs and results through the single void pointer of the two adapters below.
   Both callers fill it by position, so moving or adding a field means changing both initialisers. */
typedef struct member_args {
  const void* src;
  size_t size;
  const char* name;
  int64_t mtime;
  /* Input when compressing; when decompressing, the place found in the member is left here for
     place_tuple. */
  drovik_member_place* place;
  const drovik_params* p;
  void* out;
  size_t out_size;
  char err[512];
} member_args;

static int compress_member_call(void* a) {
  member_args* m = (member_args*)a;
  return drovik_compress_member(m->src, m->size, m->name, m->mtime, m->place, m->p, &m->out,
                                &m->out_size, m->err, sizeof m->err);
}

static int decompress_member_call(void* a) {
  member_args* m = (member_args*)a;
  /* name and mtime play no part in decoding, so the caller leaves them NULL and 0. */
  return drovik_decompress_member(m->src, m->size, m->p, m->place, &m->out, &m->out_size, m->err,
                                  sizeof m->err);
}

/* compress_member(data, name, mtime, (index, last, offset, total_size, total_sha256),
 * params) -> bytes */
static PyObject* py_compress_member(PyObject* self, PyObject* args) {
  (void)self;
  Py_buffer data, name, digest;
  long long mtime;
  unsigned int index;
  int last;
  unsigned long long offset, total_size;
  PyObject* params = NULL;
  /* On failure the parser itself releases the buffers it had already filled, so returning at once
     leaks nothing. */
  if (!PyArg_ParseTuple(args, "y*y*L(IpKKy*)O:compress_member", &data, &name, &mtime, &index, &last,
                        &offset, &total_size, &digest, &params)) {
    return NULL;
  }
  PyObject* result = NULL;
  call_context ctx = {0};
  drovik_params p;
  drovik_member_place place;
  drovik_member_place_init(&place);
  place.index = index;
  place.last = last ? 1 : 0;
  place.offset = offset;
  place.total_size = total_size;
  /* An empty digest is allowed and leaves total_sha256 as drovik_member_place_init set it; a
     length such as 20 is refused before the fixed-size copy below. */
  if (digest.len != 0 && digest.len != (Py_ssize_t)sizeof place.total_sha256) {
    PyErr_SetString(PyExc_ValueError, "total_sha256 must be 32 bytes (or empty)");
  } else if (memchr(name.buf, 0, (size_t)name.len) != NULL) {
    /* The library receives the name as a C string, so b"a\0b" would be cut to "a". */
    PyErr_SetString(PyExc_ValueError, "the stored name may not hold NUL bytes");
  } else if (parse_params(params, &p, &ctx) == 0) {
    if (digest.len != 0) {
      memcpy(place.total_sha256, digest.buf, sizeof place.total_sha256);
    }
    /* The buffer has a length but no promised terminator, so the name is copied with one byte
       more; an empty name still gets a valid one-byte string. */
    char* cname = PyMem_Malloc((size_t)name.len + 1);
    if (cname == NULL) {
      PyErr_NoMemory();
    } else {
      memcpy(cname, name.buf, (size_t)name.len);
      cname[name.len] = '\0';
      member_args m = {data.buf, (size_t)data.len, cname, (int64_t)mtime, &place, &p, NULL, 0, ""};
      const int status = run_library_call(&ctx, compress_member_call, &m);
      /* A signal comes before the library's status: its exception is already set, so this branch
         stays empty and result stays NULL. */
      if (raise_signal(&ctx)) {
      } else if (status == DROVIK_OK) {
        result = PyBytes_FromStringAndSize(m.out, (Py_ssize_t)m.out_size);
      } else {
        raise_status(status, m.err, &ctx);
      }
      /* The bytes object made above holds its own copy, so the library's buffer can go on success
         and failure alike. */
      drovik_free(m.out);
      PyMem_Free(cname);
    }
  }
  context_clear(&ctx);
  PyBuffer_Release(&data);
  PyBuffer_Release(&name);
  PyBuffer_Release(&digest);
  return result;
}

/* member_head(head) -> place */
static PyObject* py_member_head(PyObject* self, PyObject* args) {
  (void)self;
  Py_buffer head;
  if (!PyArg_ParseTuple(args, "y*:member_head", &head)) {
    return NULL;
  }
  PyObject* result = NULL;
  call_context ctx = {0};
  drovik_member_place place;
  drovik_member_place_init(&place);
  char err[512] = "";
  /* Called directly rather than through run_library_call, so there is no signal to check; ctx
     serves only raise_status. */
  const int status = drovik_member_head(head.buf, (size_t)head.len, &place, err, sizeof err);
  if (status == DROVIK_OK) {
    result = place_tuple(&place);
  } else {
    raise_status(status, err, &ctx);
  }
  context_clear(&ctx);
  PyBuffer_Release(&head);
  return result;
}

/* decompress_member(member, params) -> (bytes, place) */
static PyObject* py_decompress_member(PyObject* self, PyObject* args) {
  (void)self;
  Py_buffer data;
  PyObject* params = NULL;
  if (!PyArg_ParseTuple(args, "y*O:decompress_member", &data, &params)) {
    return NULL;
  }
  PyObject* result = NULL;
  call_context ctx = {0};
  drovik_params p;
  if (parse_params(params, &p, &ctx) == 0) {
    drovik_member_place place;
    drovik_member_place_init(&place);
    member_args m = {data.buf, (size_t)data.len, NULL, 0, &place, &p, NULL, 0, ""};
    const int status = run_library_call(&ctx, decompress_member_call, &m);
    if (raise_signal(&ctx)) {
    } else if (status == DROVIK_OK) {
      PyObject* bytes = PyBytes_FromStringAndSize(m.out, (Py_ssize_t)m.out_size);
      if (bytes != NULL) {
        /* N hands both new references over to the tuple, so neither is released here. */
        result = Py_BuildValue("(NN)", bytes, place_tuple(&place));
      }
    } else {
      raise_status(status, m.err, &ctx);
    }
    drovik_free(m.out);
  }
  context_clear(&ctx);
  PyBuffer_Release(&data);
  return result;
}

/* Added to the module by its init function. */
static PyMethodDef member_methods[] = {
    {"compress_member", py_compress_member, METH_VARARGS,
     "compress_member(data, name, mtime, place, params) -> bytes"},
    {"member_head", py_member_head, METH_VARARGS, "member_head(head) -> place"},
    {"decompress_member", py_decompress_member, METH_VARARGS,
     "decompress_member(member, params) -> (bytes, place)"},
    {NULL, NULL, 0, NULL},
};
