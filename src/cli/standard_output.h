// The end of a run that printed to standard output: whether everything printed there
// (reports, help) went out.
#pragma once
#include <string>

// Flushes standard output. The reason (strerror's text) when that flush or an earlier
// write to standard output failed, or empty when none did.
std::string standard_output_failure();
