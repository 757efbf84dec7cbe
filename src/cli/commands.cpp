#include "cli/commands.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/fileio.h"
#include "cli/report.h"
#include "format/container.h"
#include "format/inner.h"

void fail(const std::string& message) { std::fprintf(stderr, "error: %s\n", message.c_str()); }

namespace {

DvkInfo fresh_info() {
  DvkInfo info;
  info.backend.clear();
  info.arith = 2;
  info.seconds = 0.0;
  return info;
}

// Reads the input and compresses it, then checks the encoder's own archive.
bool encode_checked(const Cli& cli, std::vector<uint8_t>& input, std::vector<uint8_t>& archive,
                    InnerInfo& inner, DvkInfo& info) {
  std::string error;
  if (!read_all(cli.files[0], input, error)) {
    fail(error);
    return false;
  }
  info = fresh_info();
  if (dvk_encode(input, cli.opts, archive, info, error) != 0) {
    fail(error);
    return false;
  }
  if (!parse_inner(archive, inner, error)) {
    fail("internal: " + error);
    return false;
  }
  return true;
}

// Legacy archives coded with GPU arithmetic do not decode bit-exactly on the
// CPU. Coded chunks inside the prime pool were coded on the CPU even then; a
// coded chunk past it, or the GPU prime path of flags bit 1, means GPU work.
bool legacy_gpu_coded(const std::vector<uint8_t>& bytes, const InnerInfo& inner) {
  if (inner.flags & 2) return true;
  const uint64_t prime_end = uint64_t(inner.prime_chunks) + inner.prime1_chunks;
  uint64_t p = inner.header_size;
  for (uint32_t i = 0; i < inner.chunk_count; i++) {
    uint32_t w = load_le32(bytes.data() + p);
    if (!(w & DVK_RAW_FLAG) && i >= prime_end) return true;
    p += uint64_t(w & DVK_LEN_MASK) + 4;
  }
  return false;
}

bool refuse_legacy(const Cli& cli, const std::vector<uint8_t>& bytes, const InnerInfo& inner) {
  std::string gpu_name;
  if (cli.opts.backend == 1 || (cli.opts.backend == 0 && dvk_gpu_available(&gpu_name)) ||
      cli.force_legacy_cpu || inner.arith == 2)
    return false;
  if (!legacy_gpu_coded(bytes, inner)) return false;
  fail(cli.files[0] + " is a legacy " + inner.magic +
       " archive encoded with GPU arithmetic; CPU decode would not be bit-exact, refusing. "
       "Decode it on a CUDA GPU machine, or pass --force-legacy-cpu to try anyway (output may "
       "be wrong). DVKP/DVKB archives from this tool decode on any backend.");
  return true;
}

}  // namespace

int run_compress(const Cli& cli) {
  std::vector<uint8_t> input, archive;
  InnerInfo inner;
  DvkInfo info;
  if (!encode_checked(cli, input, archive, inner, info)) return 1;
  const std::string& in_path = cli.files[0];
  // Readers refuse names over 4096 bytes; a path component never comes near
  // that, but an archive must stay readable whatever the name.
  std::string name = stored_name_of(in_path);
  if (name.size() > DVKP_NAME_MAX) name.resize(DVKP_NAME_MAX);
  std::vector<uint8_t> container =
      build_container(name, stored_mtime_of(in_path), input, archive, inner);
  archive.clear();
  archive.shrink_to_fit();
  std::string out = !cli.output.empty()    ? cli.output
                    : cli.files.size() > 1 ? cli.files[1]
                                           : compress_default_output(in_path);
  std::string error;
  if (!write_all(out, container, cli.force, error)) {
    fail(error);
    return 1;
  }
  if (!cli.quiet) print_compress_summary(in_path, out, input.size(), container.size(), info);
  return 0;
}

int run_benchmark(const Cli& cli) {
  std::vector<uint8_t> input, archive, decoded;
  InnerInfo inner;
  DvkInfo enc;
  if (!encode_checked(cli, input, archive, inner, enc)) return 1;
  DvkInfo dec = fresh_info();
  std::string error;
  if (dvk_decode(archive, cli.opts, decoded, dec, error) != 0) {
    fail(error);
    return 1;
  }
  const bool ok = decoded == input;
  print_benchmark_report(cli.files[0], input.size(), archive.size(), inner, enc, dec, ok);
  return ok ? 0 : 1;
}

int run_archive_command(const Cli& cli, Command cmd) {
  const std::string& path = cli.files[0];
  std::vector<uint8_t> bytes;
  std::string error;
  if (!read_all(path, bytes, error)) {
    fail(error);
    return 1;
  }
  const uint64_t file_size = bytes.size();
  Container c;
  size_t inner_offset = 0;
  if (!read_container(bytes.data(), bytes.size(), c, inner_offset, error)) {
    fail(error);
    return 1;
  }
  // The inner archive moves to the front of the same buffer.
  if (inner_offset) bytes.erase(bytes.begin(), bytes.begin() + long(inner_offset));
  InnerInfo inner;
  if (!parse_inner(bytes, inner, error)) {
    fail(error);
    return 1;
  }
  if (c.present && (c.orig_size != inner.orig_size || c.chunk_size != inner.chunk_size ||
                    c.chunk_count != inner.chunk_count)) {
    fail("corrupt DVKP container: header disagrees with inner archive");
    return 1;
  }
  if (cmd == Command::list || cmd == Command::info) {
    print_archive_report(path, file_size, c, inner, cmd == Command::list);
    return 0;
  }
  if (refuse_legacy(cli, bytes, inner)) return 1;
  // Nothing this program writes describes that much data; decoding it would
  // only allocate a huge output for a damaged or hostile header.
  if (inner.orig_size > DVK_INPUT_LIMIT) {
    fail("corrupt archive: original size of 2 GiB or more is not supported");
    return 1;
  }
  std::vector<uint8_t> decoded;
  DvkInfo info = fresh_info();
  if (dvk_decode(bytes, cli.opts, decoded, info, error) != 0) {
    fail(error);
    return 1;
  }
  bytes.clear();
  bytes.shrink_to_fit();
  if (decoded.size() != inner.orig_size) {
    fail("corrupt archive: decoded size mismatch");
    return 1;
  }
  if (c.present) {
    if (!verify_container(c, decoded.data(), decoded.size(), error)) {
      fail(error);
      return 1;
    }
  } else if (!cli.quiet) {
    print_legacy_warning(inner);
  }
  if (cmd == Command::test) {
    if (!cli.quiet) print_test_line(path, decoded.size(), inner.chunk_count, info);
    return 0;
  }
  std::string out = !cli.output.empty()    ? cli.output
                    : cli.files.size() > 1 ? cli.files[1]
                                           : decompress_default_output(path, c.present, c.name);
  if (out == path && path != "-") {
    fail("output would overwrite the archive");
    return 1;
  }
  if (!write_all(out, decoded, cli.force, error)) {
    fail(error);
    return 1;
  }
  if (!cli.quiet) print_decompress_summary(path, out, decoded.size(), info, c.present);
  return 0;
}
