// The byte source of every picture the picture library decodes or serves:
// open a picture by its id, read and skip its bytes, go back to its start.
// The file reader, the cached reader in front of another reader and the
// media application's own reader implement it; the image handler and the
// format decoders read through it.
#pragma once

#include <string>

namespace qrn { namespace hmi { namespace picserver {

class IPictureReader {
public:
    virtual ~IPictureReader() {}

    // The reader can serve pictures.
    virtual bool available() = 0;
    // Builds a string from id (a null id as empty text) and opens it.
    virtual bool open(const char* id) { return open(std::string(id != nullptr ? id : "")); }
    // Opens the picture named by id, closing any open one first.
    virtual bool open(std::string id) = 0;
    virtual bool close() = 0;
    // The image type code of the open picture (ImageType), 0 when unknown.
    virtual int getImageType() = 0;
    // Copies up to n bytes and advances; 0 at the end, without a picture or
    // on an error.
    virtual unsigned read(void* dst, unsigned n) = 0;
    // Advances up to n bytes: the count skipped, 0 without a picture or on an
    // error.
    virtual unsigned skip(unsigned n) = 0;
    // Back to the first byte.
    virtual bool reset() = 0;
};

}}}
