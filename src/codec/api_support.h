// What the public entry points share: parameter checks, run settings, statistics,
// error messages, and the parse and checked decode of one container.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "drovik.h"
#include "format/container.h"
#include "format/inner.h"

namespace drovik {

namespace api {

void set_error(char* err, size_t cap, const std::string& message);

// The record-size rule of drovik.h: a size below the first release's fields is
// DROVIK_E_USAGE; one beyond the fields known here is DROVIK_E_UNSUPPORTED unless every
// byte past them is zero. Each returns DROVIK_OK or the code, with its message in error.
int params_size_check(const drovik_params& p, std::string& error);
int stats_size_check(const drovik_stats& s, std::string& error);
int info_size_check(const drovik_info& info, std::string& error);
int place_size_check(const drovik_member_place& place, std::string& error);

// The caller's parameters over the defaults: only the first p->size bytes are the
// caller's, so a program built against an older, shorter record still works. Returns
// DROVIK_OK or the code of the refusal.
int effective_params(const drovik_params* p, drovik_params& out, std::string& error);

// The settings of the runs of one call, from the caller's parameters (after
// effective_params): made once per call, so its runs share one cancellation poller.
RunSettings run_settings(const drovik_params& p);

// Codec timings summed over the runs of one call.
void add_run(CodecInfo& sum, const CodecInfo& run);
void fill_stats(const drovik_params& p, const CodecInfo& info);

bool copy_out(const std::vector<uint8_t>& bytes, void** out, size_t* out_size);

// The name a container stores for the caller's (null: empty): readers refuse names over
// 4096 bytes, and an archive must stay readable whatever the name.
std::string stored_name(const char* name);

// The container and inner headers of an archive, checked against each other.
struct Parsed {
  Container container;
  size_t inner_offset = 0;
  InnerHeader inner;
  ChunkWalk records;
};

// True, with the reason in error, when the header's model words are damaged (an
// unsupported configuration is found only when the archive is decoded).
bool damaged_words(const InnerHeader& h, std::string& error);

int parse_archive(const uint8_t* bytes, size_t size, Parsed& a, std::string& error);

// Decodes the parsed archive at bytes and checks the result against its container.
// run receives the codec's timings.
int decode_parsed(const uint8_t* bytes, size_t size, const Parsed& a, const RunSettings& settings,
                  ZeroedBytes& decoded, CodecInfo& run, std::string& error);

// drovik_info of one parsed container of size bytes.
drovik_info info_of(const Parsed& a, size_t size);
// Copies all into the caller's info, as far as the caller's size reaches.
void give_info(const drovik_info& all, drovik_info* info);

// Ends a call that threw: memory runs out outside the codec's own guarded run too.
int failure_of(std::exception_ptr e, std::string& error);

template <class Body>
int guarded(char* err, size_t err_cap, Body&& body) {
  std::string error;
  int rc;
  try {
    rc = body(error);
  } catch (...) {
    rc = failure_of(std::current_exception(), error);
  }
  if (rc != DROVIK_OK) set_error(err, err_cap, error);
  return rc;
}

}  // namespace api

}  // namespace drovik
