/*
 * Decodes one frame from a block of bytes in two steps. ReadHeader searches for a header, unpacks
 * it into fr_ps and checks that the frame lies in the block; DecodeFrame then hands the bits to
 * the decoder of that layer. The flag have_header links the two: ReadHeader sets it, DecodeFrame
 * clears it, and while it is set another ReadHeader only repeats the room check. The reader
 * position, header_mark and fr_ps must stay as they are between the two calls, because DecodeFrame
 * works from them.
 */
#include "lib/media/codec/mpegaudio/MpegAudioDriver.h"

#include "lib/media/codec/mpegaudio/LayerOneTwoDecoder.h"
#include "lib/media/codec/mpegaudio/LayerOneTwoTables.h"

#include <cassert>

namespace qrn {
namespace media {
namespace codec {
namespace mpegaudio {

namespace {

// Bit rates in kbit/s by [MPEG-1 ? 1 : 0][layer - 1][index].
const uint16_t kBitrates[2][3][15] = {
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    },
    {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    },
};

// Sample rates by version (0 MPEG-2, 1 MPEG-1, 2 MPEG-2.5) and sampling index.
const uint16_t kSampleRates[3][3] = {
    {22050, 24000, 16000},
    {44100, 48000, 32000},
    {11025, 12000, 8000},
};

// Values of jsbound by [layer - 1][mode_ext], consulted only when mode is 1; in the other modes
// jsbound is simply sblimit.
const uint8_t kJointBound[3][4] = {
    {4, 8, 12, 16},
    {4, 8, 12, 16},
    {0, 4, 8, 16},
};

}  // namespace

MpegAudioDriver::MpegAudioDriver()
{
    fr_ps = FrameParams();
    Reset();
}

void MpegAudioDriver::Reset()
{
    // The input bit stream and fr_ps keep their contents; clearing have_header is what makes the
    // next ReadHeader search again.
    m_LayerThree.Reset();
    m_Synthesis.Reset();
    have_header = false;
    output.TakeFrame();
}

// Overwrites fr_ps even when it refuses the header, so the parameters of the previous frame are
// gone after a failed candidate. Example: 0xFFFB9000 gives version 1, layer 3, no CRC, 128 kbit/s
// and 44100 Hz, hence 1152 * 128000 / (8 * 44100) = 417 bytes.
bool MpegAudioDriver::MPEG_hdr_to_frps(uint32_t header)
{
    FrameParams& f = fr_ps;
    const uint32_t id = (header >> 19) & 3;
    f.version = id == 0 ? 2 : id == 2 ? 0 : 1;
    f.layer = static_cast<uint8_t>(4 - ((header >> 17) & 3));
    f.error_protection = ((header >> 16) & 1) == 0 ? 1 : 0;
    f.bitrate_index = (header >> 12) & 15;
    f.sampling_frequency = (header >> 10) & 3;
    f.padding = (header >> 9) & 1;
    f.extension = (header >> 8) & 1;
    f.mode = (header >> 6) & 3;
    f.mode_ext = (header >> 4) & 3;
    f.copyright = (header >> 3) & 1;
    f.original = (header >> 2) & 1;
    f.emphasis = header & 3;

    f.stereo = f.mode == 3 ? 1 : 2;
    f.actual_mode = f.mode;
    // These tests keep the table lookups below in range. Index 0 (free format) has no rate to
    // compute a length from, and index 15 lies outside the table. The zeroed rate makes frameBytes
    // return 0.
    if (f.layer < 1 || f.layer > 3 || f.sampling_frequency > 2 || f.bitrate_index < 1 || f.bitrate_index > 14) {
        f.sample_rate = 0;
        f.bitrate_kbps = 0;
        f.samples_per_frame = 0;
        f.slot_bits = 8;
        f.sblimit = 32;
        f.jsbound = 32;
        return false;
    }
    f.bitrate_kbps = kBitrates[f.version == 1 ? 1 : 0][f.layer - 1][f.bitrate_index];
    f.sample_rate = kSampleRates[f.version][f.sampling_frequency];
    switch (f.layer) {
    case 1:
        f.samples_per_frame = 384;
        f.slot_bits = 32;
        f.sblimit = 32;
        break;
    case 2: {
        f.samples_per_frame = 1152;
        f.slot_bits = 8;
        f.alloc = &chooseLayerTwoTable(f.version, f.sample_rate, f.bitrate_kbps, f.stereo);
        f.sblimit = f.alloc->sblimit;
        break;
    }
    default:
        f.slot_bits = 8;
        f.sblimit = 32;
        f.samples_per_frame = f.version == 1 ? 1152 : 576;
        break;
    }
    // Must follow the switch, since both branches depend on the sblimit chosen there.
    if (f.mode == 1) {
        f.jsbound = kJointBound[f.layer - 1][f.mode_ext];
        // The 8- and 12-subband layer II tables can name a bound above their limit;
        // such frames are valid and decode with the bound at the limit.
        if (f.jsbound > f.sblimit) {
            f.jsbound = f.sblimit;
        }
    } else {
        f.jsbound = f.sblimit;
    }
    return true;
}

uint32_t MpegAudioDriver::frameBits() const
{
    return fr_ps.frameBytes() * 8;
}

bool MpegAudioDriver::CheckNextHeader()
{
    const uint32_t length = fr_ps.frameBytes();
    // The header's 4 bytes are already consumed, so this asks for 10 bytes beyond the frame
    // length, counted from the header. In a shorter block the successor cannot be tested and the
    // candidate passes unconfirmed; CheckEnoughRoom still decides whether the frame fits.
    if (length + 6 > input_bit_stream.BytesLeft()) {
        return true;
    }
    const uint32_t next = static_cast<uint32_t>(input_bit_stream.GetSyncBegin()) + length;
    // A successor that starts one or two bytes late still confirms the candidate.
    return input_bit_stream.HeaderTest(next) || input_bit_stream.HeaderTest(next + 1) ||
           input_bit_stream.HeaderTest(next + 2);
}

int MpegAudioDriver::CheckEnoughRoom()
{
    assert(have_header && "have_header");
    const FrameParams& f = fr_ps;
    // Also keeps the division below from dividing by zero.
    if (f.sample_rate == 0 || f.bitrate_kbps == 0) {
        return kNeedMore;
    }
    const uint32_t slots = static_cast<uint32_t>(f.samples_per_frame) * 1000u * f.bitrate_kbps /
                           (static_cast<uint32_t>(f.slot_bits) * f.sample_rate);
    // The header and any CRC word are already read. The 2 extra slots without a CRC balance the 2
    // bytes a CRC would have used: with 1-byte slots both cases need the frame length plus 6
    // bytes, counted from the header.
    const uint32_t needed = (f.slot_bits / 8u) * (slots + f.padding + (f.error_protection ? 0u : 2u));
    return input_bit_stream.BytesLeft() < needed ? kNeedMore : kOk;
}

int MpegAudioDriver::ReadHeader()
{
    if (have_header) {
        return CheckEnoughRoom();
    }
    InputBitStream& bs = input_bit_stream;
    for (;;) {
        // Eight bytes cover the 4 of the header and the 2 of a CRC word, so the reads below stay
        // inside the block.
        if (bs.BytesLeft() < 8) {
            return kNeedMore;
        }
        if (!bs.SeekSync() || bs.BytesLeft() < 8) {
            return kNeedMore;
        }
        // Taken before the header is read, so it marks the frame's first bit plus 12; DecodeFrame
        // subtracts the same 12 again.
        header_mark = bs.GetBitCounter() + 12;
        m_Header = bs.GetBits(32);
        if (MPEG_hdr_to_frps(m_Header) && CheckNextHeader()) {
            break;
        }
    }
    fr_ps.crc = fr_ps.error_protection ? static_cast<int32_t>(bs.GetBits(16)) : 0;
    // Stays set when the room check asks for more bytes.
    have_header = true;
    return CheckEnoughRoom();
}

int MpegAudioDriver::DecodeFrame()
{
    assert(have_header && "have_header");
    if (!have_header) {
        return kDamaged;
    }
    // Cleared before decoding, so a damaged frame is not decoded a second time.
    have_header = false;
    InputBitStream& bs = input_bit_stream;
    const uint32_t protectedBits = m_Header & 0xFFFFu;
    int result = kOk;
    switch (fr_ps.layer) {
    case 1:
        result = LayerOneTwoDecoder::decodeLayerOne(bs, fr_ps, protectedBits, m_Synthesis, output) ? kOk : kDamaged;
        break;
    case 2:
        result = LayerOneTwoDecoder::decodeLayerTwo(bs, fr_ps, protectedBits, m_Synthesis, output) ? kOk : kDamaged;
        break;
    case 3:
        switch (m_LayerThree.decode(bs, fr_ps, m_Synthesis, output)) {
        case LayerThreeDecoder::Result::Decoded:
            result = kOk;
            break;
        case LayerThreeDecoder::Result::NoMainData:
            result = kNoOutput;
            break;
        case LayerThreeDecoder::Result::Inconsistent:
            // Only this result empties the reservoir; after the other failures the main data
            // collected so far remains for later frames.
            m_LayerThree.emptyReservoir();
            result = kDamaged;
            break;
        case LayerThreeDecoder::Result::Forbidden:
            result = kDamaged;
            break;
        }
        break;
    default:
        result = kDamaged;
        break;
    }
    if (result == kOk) {
        // Skip whatever the frame carries behind its audio data, so that the reader
        // ends on the frame's last bit.
        const int32_t left = static_cast<int32_t>(frameBits() + header_mark - bs.GetBitCounter() - 12);
        // Negative when the decoder has read beyond the frame's end; the reader is not moved back
        // then. After any result but kOk nothing is skipped, and the caller chooses where to go
        // on.
        if (left > 0) {
            bs.SkipBits(static_cast<uint32_t>(left));
        }
    }
    return result;
}

}  // namespace mpegaudio
}  // namespace codec
}  // namespace media
}  // namespace qrn
