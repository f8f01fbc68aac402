// Broken invariants of the SQLite wrapper: the fixed text is printed by the
// platform's fatal assertion and the process stops.
#pragma once

#include "common/errors/Assert.h"

#define CPPSQLITE_FATAL(text) ::qrn::common::errors::assertFatal((text), __func__, __FILE__, __LINE__)
#define CPPSQLITE_ASSERT(cond, text) do { if (!(cond)) CPPSQLITE_FATAL(text); } while (0)
