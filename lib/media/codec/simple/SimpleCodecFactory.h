// Makes the codec for a format record of the simple player. The decoder
// thread owns the one factory of the process and lends it to every simple
// player.
#pragma once

#include <memory>
#include <string>

#include "lib/media/codec/simple/SimpleCodec.h"
#include "lib/media/codec/simple/SimpleFormat.h"

namespace qrn { namespace media { namespace codec { namespace simple {

class SimpleCodecFactory {
public:
    virtual ~SimpleCodecFactory() = default;
    // Sets `codec` (null when the format is not supported) and the codec's
    // name for reports.
    virtual void createCodec(std::unique_ptr<SimpleCodec>& codec, const SimpleFormat& format,
                             std::string& name) = 0;
};

}}}}
