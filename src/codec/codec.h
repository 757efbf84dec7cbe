// Codec entry: options in, archive or plain bytes out.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "codec/exec.h"

struct DvkOptions {
  uint32_t backend = 0;  // 0 auto, 1 GPU required, 2 CPU
  uint64_t chunk = 0;    // 0 = automatic
  int32_t prime_chunks = 0;
  int32_t threads = 0;
  bool verbose = false;
  DvkProgress progress;
};

struct DvkInfo {
  std::string backend;
  uint32_t arith = 2;
  double seconds = 0.0;
};

int dvk_encode(const std::vector<uint8_t>& input, const DvkOptions& opts,
               std::vector<uint8_t>& output, DvkInfo& info, std::string& error);
int dvk_decode(const std::vector<uint8_t>& input, const DvkOptions& opts,
               std::vector<uint8_t>& output, DvkInfo& info, std::string& error);
int dvk_codec_run(char mode, const std::vector<uint8_t>& input, const DvkOptions& opts,
                  std::vector<uint8_t>& output, DvkInfo& info, std::string& error);

bool dvk_gpu_available(std::string* name);
const char* dvk_build_flavor();
