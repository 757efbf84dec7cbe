// Everything the front end prints about its work: sizes, speeds, summaries,
// reports, progress lines and the theme list.
#pragma once
#include <cstdint>
#include <string>

#include "codec/codec.h"
#include "format/container.h"
#include "format/inner.h"

struct Cli;

extern const char* const THEMES[20];
bool is_theme(const std::string& name);
void print_themes();

// "1023 B", "1.0 KiB", "1.00 MiB", "1.00 GiB".
std::string human(uint64_t n);

// MB/s with 1 MB = 2^20 bytes; 0 when no time was measured.
double speed_mbps(uint64_t bytes, double seconds);
// Percent of output against input, 0 for an empty input.
double percent_of(uint64_t out, uint64_t in);

// The progress callable: progress_line(fraction, label) on standard error.
DvkProgress setup_progress(const Cli& cli);
// "progress NN% label\n", NN = 100 x fraction rounded half up.
std::string progress_line(double fraction, const char* label);

void print_compress_summary(const std::string& in_path, const std::string& out_path,
                            uint64_t in_size, uint64_t out_size, const DvkInfo& info);
void print_decompress_summary(const std::string& archive, const std::string& out_path,
                              uint64_t size, const DvkInfo& info, bool verified);
void print_test_line(const std::string& archive, uint64_t size, uint32_t chunks,
                     const DvkInfo& info);
void print_legacy_warning(const InnerInfo& inner);
// list and info; list adds the stored-name line.
void print_archive_report(const std::string& archive, uint64_t file_size, const Container& c,
                          const InnerInfo& inner, bool list);
void print_benchmark_report(const std::string& in_path, uint64_t in_size, uint64_t inner_size,
                            const InnerInfo& inner, const DvkInfo& enc, const DvkInfo& dec,
                            bool roundtrip_ok);

// Local-time rendering "%Y-%m-%d %H:%M:%S" of a stored modification time.
std::string format_mtime(int64_t mtime);
