// The argument check that the PNG, GIF and BMP decoders run on a request
// before they touch it: both records present, a reader and a picture id.
#pragma once

#include "common/logging/Logger.h"

namespace qrn { namespace hmi { namespace picserver { namespace codec {

// decoder: the class name the log texts begin with.
template <typename In, typename Out>
bool validRequest(const char* decoder, const In* pIn, const Out* pOut, const common::logging::Logger& log)
{
    if (pIn == nullptr || pOut == nullptr) {
        log.at(5) << decoder << "::decode() illegal arguments: pIn, pOut cannot be null.";
        return false;
    }
    if (pIn->pReader == nullptr) {
        log.at(5) << decoder << "::decode() pIn->pReader is null. Use init() first!";
        return false;
    }
    if (pIn->imgUrl == nullptr) {
        log.at(5) << decoder << "::decode() pIn->imgUrl is null. Use init() first!";
        return false;
    }
    return true;
}

}}}}
