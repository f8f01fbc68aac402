// The codec factory of this unit's simple (WAV) player: linear PCM only.
// The decoder thread owns the one instance and lends it to every simple
// player.
#pragma once

#include "lib/media/codec/simple/SimpleCodecFactory.h"

namespace qrn { namespace halden2 { namespace media { namespace codec {

class SimpleCodecFactoryHalden2 : public qrn::media::codec::simple::SimpleCodecFactory {
public:
    // A PCMCodec named "PCM" for linear PCM of 1 to 8 channels and 1 to 16
    // bits; otherwise no codec and the name "unsupported".
    void createCodec(std::unique_ptr<qrn::media::codec::simple::SimpleCodec>& codec,
                     const qrn::media::codec::simple::SimpleFormat& format, std::string& name) override;
};

}}}}
