// Captures what the console routines write, and feeds scripted keys to the keyboard routines.
#pragma once

#include <functional>
#include <string>

// Runs fn with output_handle and error_handle pointed at one scratch file and returns everything
// written.
std::string capture_output(const std::function<void()> &fn);

// Runs fn with the keyboard handle reading `keys` from a pipe (closed after the keys, so reads past them
// see the end of the input) and returns the console output.
std::string with_keys(const std::string &keys, const std::function<void()> &fn);
