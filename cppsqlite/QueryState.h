// The plain state of a Query or Statement value: the shared statement
// handler, the end-of-rows flag, the column count and the blobs handed out
// since the last step. Producers return results through it; copies share
// the handler and the cached blob strings.
#pragma once

#include <map>
#include <string>

#include "common/types/SmartPtr.h"

namespace qrn { namespace cppsqlite {

class VmHandlerBase;

typedef std::map<int, qrn::common::types::SmartPtr<std::string> > BlobCache;

struct QueryState {
    qrn::common::types::SmartPtr<VmHandlerBase> handle;
    bool endFlag = true;
    int fieldCount = 0;
    BlobCache blobCache;
};

}}
