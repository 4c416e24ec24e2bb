#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

// A started child process.
struct ChildProcess {
  pid_t pid = -1;
};

// Starts the program of commandLine (words split at blanks, no shell) with
// standard output and standard error on the given descriptors, no standard
// input. Closes both descriptors in the host. A program that cannot be
// started ends the host at once with exit status 1.
ChildProcess createChildProcess(const std::string& commandLine, int errorWriteEnd,
                                int outputWriteEnd);

// Runs commandLine, collects its standard output (at most kMaxProcessOutput
// bytes), waits for it, and returns the output trimmed of white space; the
// text is also handed to onOutput.
std::string runProcess(const std::string& commandLine,
                       const std::function<void(std::string)>& onOutput);

constexpr size_t kMaxProcessOutput = 16 * 1024 * 1024;
