// Told by a connection about I/O errors and corruption of its database
// file, with the file name. Optional; nothing in the media application
// installs one.
#pragma once

#include <string>

namespace qrn { namespace cppsqlite {

class SqlErrorListener {
public:
    virtual ~SqlErrorListener() = default;
    virtual void onReadError(const std::string& fileName) = 0;
    virtual void onWriteError(const std::string& fileName) = 0;
    virtual void onCorruption(const std::string& fileName) = 0;
};

// Called every given number of SQLite virtual-machine operations while a
// statement runs; it cannot stop the statement.
class ProgressListener {
public:
    virtual ~ProgressListener() = default;
    virtual void onProgress(void* argument) = 0;
};

}}
