// The processes that still run with a test's QRN_ROOT in their environment:
// the end-to-end tests that start the unit (scripts/unit.sh, scripts/run.sh)
// look for them once the unit is stopped, so that a unit the test failed to
// stop fails the test and does not outlive it, its folder deleted.
#pragma once

#include <string>
#include <vector>

namespace qrn { namespace test {

// Ends the processes (other than this one) whose environment sets
// QRN_ROOT=root: they get `graceSeconds` to end by themselves (a script
// that is printing its last lines), then SIGKILL. Returns "NAME (pid N)" for
// each one it had to kill; empty when none was left.
std::vector<std::string> endProcessesOfRoot(const std::string& root, int graceSeconds = 10);

}}
