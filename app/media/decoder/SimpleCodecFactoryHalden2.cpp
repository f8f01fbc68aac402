/*
 * Chooses the codec for a WAV format by asking PCMCodec itself whether it accepts it; otherwise
 * the caller's pointer is emptied, so a codec from an earlier call cannot outlive an unsupported
 * format.
 */
#include "app/media/decoder/SimpleCodecFactoryHalden2.h"

#include "lib/media/codec/simple/PCMCodec.h"

using qrn::media::codec::simple::PCMCodec;
using qrn::media::codec::simple::SimpleCodec;
using qrn::media::codec::simple::SimpleFormat;

namespace qrn { namespace halden2 { namespace media { namespace codec {

void SimpleCodecFactoryHalden2::createCodec(std::unique_ptr<SimpleCodec>& codec, const SimpleFormat& format,
                                            std::string& name)
{
    if (PCMCodec::accepts(format)) {
        codec.reset(new PCMCodec(format));
        name = "PCM";
    } else {
        codec.reset();
        name = "unsupported";
    }
}

}}}}
