// Everything the front end prints about its work: sizes, speeds, summaries,
// reports, progress lines and the theme list.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "drovik.h"

extern const char* const THEMES[20];
bool is_theme(const std::string& name);
void print_themes();

// "1023 B", "1.0 KiB", "1.00 MiB", "1.00 GiB".
std::string human(uint64_t n);

// MB/s with 1 MB = 2^20 bytes; 0 when no time was measured.
double speed_mbps(uint64_t bytes, double seconds);
// Percent of output against input, 0 for an empty input.
double percent_of(uint64_t out, uint64_t in);

// The library's progress callback: progress_line(fraction, label) on standard error.
using ProgressPrinter = void (*)(void* user, double fraction, const char* stage);
ProgressPrinter progress_printer();
// The library's log callback: each diagnostic line as it is on standard error.
using LogPrinter = void (*)(void* user, const char* line);
LogPrinter log_printer();
// "progress NN% label\n", NN = 100 x fraction rounded half up.
std::string progress_line(double fraction, const char* label);

void print_compress_summary(const std::string& in_path, const std::string& out_path,
                            uint64_t in_size, uint64_t out_size, const drovik_stats& run);
void print_decompress_summary(const std::string& archive, const std::string& out_path,
                              uint64_t size, const drovik_stats& run, bool verified);
void print_test_line(const std::string& archive, uint64_t size, uint32_t chunks,
                     const drovik_stats& run);
void print_legacy_warning(const drovik_info& info);
// list and info; list adds the stored-name line. file_size is info.archive_size.
void print_archive_report(const std::string& archive, const drovik_info& info, bool list);
// After the report of an archive of several members: one line per member, then the total.
void print_member_lines(const std::vector<drovik_member>& members, const drovik_info& info);
void print_benchmark_report(const std::string& in_path, uint64_t in_size, const drovik_info& info,
                            const drovik_stats& enc, const drovik_stats& dec, bool roundtrip_ok);

// Local-time rendering "%Y-%m-%d %H:%M:%S" of a stored modification time.
std::string format_mtime(int64_t mtime);
