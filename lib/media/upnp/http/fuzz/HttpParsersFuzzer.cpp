// libFuzzer target for the parsers that read a peer's bytes: the response
// head and the chunked body. Each input is parsed once whole and once in
// pieces whose size the first byte picks; both runs must agree, since the
// client receives bytes in arbitrary pieces.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/media/upnp/http/ChunkedDecoder.h"
#include "lib/media/upnp/http/Response.h"

using qrn::media::upnp::ConstCharView;
using qrn::media::upnp::DataConsumer;
using qrn::media::upnp::http::ChunkedDecoder;
using qrn::media::upnp::http::Response;

namespace {

class Sink : public DataConsumer {
public:
    // Bytes are gathered across calls, so the body compares equal however many calls the decoder
    // splits it into.
    void handleData(ConstCharView data) override { bytes.append(data.getData(), data.getSize()); }
    std::string bytes;
};

// Holds every result of one run that the two runs must share. A field added here must also go into
// operator==, or a difference in it passes unnoticed.
struct Outcome {
    bool headDone = false;
    uint16_t status = 0;
    bool tooLarge = false;
    bool hasLength = false;
    uint64_t length = 0;
    bool hasRange = false;
    uint64_t rangeStart = 0, rangeLength = 0, rangeTotal = 0;
    bool chunked = false;
    bool bodyDone = false;
    bool bodyFailed = false;
    std::string body;
    size_t left = 0;

    bool operator==(const Outcome& o) const
    {
        return headDone == o.headDone && status == o.status && tooLarge == o.tooLarge && hasLength == o.hasLength
            && length == o.length && hasRange == o.hasRange && rangeStart == o.rangeStart
            && rangeLength == o.rangeLength && rangeTotal == o.rangeTotal && chunked == o.chunked
            && bodyDone == o.bodyDone && bodyFailed == o.bodyFailed && body == o.body && left == o.left;
    }
};

Outcome parse(const char* data, size_t size, size_t piece)
{
    Outcome out;
    Response response;
    Sink sink;
    ChunkedDecoder decoder(sink);
    size_t pos = 0;
    while (pos < size && !out.bodyDone) {
        // The last piece is cut to what remains: 10 bytes in pieces of 4 give 4, 4 and 2.
        size_t n = piece < size - pos ? piece : size - pos;
        ConstCharView view(data + pos, static_cast<uint32_t>(n));
        if (!out.headDone) {
            out.headDone = response.consume(view);
        }
        // Body bytes behind the head in the same view go straight to the decoder. It runs whether
        // or not the head says chunked, so that any input reaches it.
        if (out.headDone && !response.isTooLarge()) {
            out.bodyDone = decoder.consume(view);
        }
        // A head over the limit has no body to read, so the loop ends here and the decoder stays
        // untouched.
        if (out.headDone && response.isTooLarge()) {
            out.bodyDone = true;
        }
        // Parsers shorten the view by what they take, so the difference is the number of bytes
        // used.
        pos += n - view.getSize();
        if (!view.isEmpty() && !out.bodyDone) {
            abort();    // a parser that is not done must take the whole view
        }
    }
    // Bytes behind the end of the body; both runs must stop at the same one.
    out.left = size - pos;
    out.status = response.getStatusCode();
    out.tooLarge = response.isTooLarge();
    out.hasLength = response.hasContentLength();
    out.length = response.getContentLength();
    out.hasRange = response.hasContentRange();
    out.rangeStart = response.getRangeStart();
    out.rangeLength = response.getRangeLength();
    out.rangeTotal = response.getRangeTotal();
    out.chunked = response.isChunked();
    out.bodyFailed = decoder.hasFailed();
    out.body = sink.bytes;
    // A reported range must end within its total: start 5 and length 5 need a total of at least
    // 10. Length 0 is exempt.
    if (out.hasRange && out.rangeLength != 0 && out.rangeStart + out.rangeLength > out.rangeTotal) {
        abort();
    }
    return out;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // Gives 1 to 64, never 0, which would stall the loop in parse: a first byte of 130 gives 3.
    size_t piece = data[0] % 64 + 1;
    const char* text = reinterpret_cast<const char*>(data + 1);
    // The piece size is one more than the text length, so a single view holds it all.
    Outcome whole = parse(text, size - 1, size);
    Outcome pieces = parse(text, size - 1, piece);
    if (!(whole == pieces)) {
        abort();
    }
    return 0;
}
