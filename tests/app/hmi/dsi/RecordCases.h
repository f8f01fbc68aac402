// Checks records on the wire against the HMI test peer: each case writes a
// value, which must equal the peer's encoding of the same literal (and,
// where given, bytes written by hand from the wire tables); the bytes read
// back on this side must give what the peer's own decoder reads, and write
// the same bytes again.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/ipc/RpcBuffer.h"
#include "communication/event/EventFieldCodec.h"
#include "tests/app/hmi/dsi/HmiPeer.h"
#include "tests/app/hmi/dsi/PeerRepr.h"

namespace qrn { namespace test {

typedef std::vector<uint8_t> Bytes;

template <class T>
Bytes write(const T& value)
{
    common::ipc::RpcBuffer out;
    communication::event::FieldCodec<T>::write(out, value);
    return Bytes(out.getData(), out.getData() + out.getSize());
}

// Reads one value from exactly these bytes; fails the test on an error or
// on bytes left over.
template <class T>
T read(const Bytes& bytes, const std::string& what)
{
    common::ipc::RpcBuffer in(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                              static_cast<uint32_t>(bytes.size()));
    T value{};
    communication::event::FieldCodec<T>::read(in, value);
    EXPECT_FALSE(in.hasError()) << what;
    EXPECT_EQ(bytes.size(), in.getPos()) << what;
    return value;
}

// The outcome of reading a value from bytes that do not hold one.
template <class T>
bool readFails(const Bytes& bytes, T& value)
{
    common::ipc::RpcBuffer in(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                              static_cast<uint32_t>(bytes.size()));
    communication::event::FieldCodec<T>::read(in, value);
    return in.hasError();
}

struct RecordCase {
    std::string kind;      // the peer's field type
    std::string literal;   // the same value for the peer
    std::function<Bytes()> write;
    // Reads the bytes back, checks that they write the same again, and
    // gives the value in the peer's notation.
    std::function<std::string(const Bytes&)> readBack;
    const char* bytes;     // hand-written from the wire tables, or null
};

template <class T>
RecordCase recordCase(const std::string& kind, const std::string& literal, const T& value,
                      const char* bytes = nullptr)
{
    return RecordCase{kind, literal, [value] { return write(value); },
                      [literal](const Bytes& b) {
                          T back = read<T>(b, literal);
                          EXPECT_EQ(toHex(b), toHex(write(back))) << literal;
                          return peerRepr(back);
                      },
                      bytes};
}

// One run of the peer per field type for the encodings and one for the
// decodings.
inline void expectRecordsMatchPeer(const std::vector<RecordCase>& cases)
{
    std::map<std::string, std::vector<size_t>> byKind;
    for (size_t i = 0; i < cases.size(); ++i) {
        byKind[cases[i].kind].push_back(i);
    }
    for (const auto& kind : byKind) {
        std::vector<std::string> literals = {kind.first}, written = {kind.first};
        std::vector<Bytes> bytes;
        for (size_t i : kind.second) {
            literals.push_back(cases[i].literal);
            bytes.push_back(cases[i].write());
            written.push_back(toHex(bytes.back()));
        }
        std::vector<std::string> golden = hmiPeer("record", literals);
        std::vector<std::string> decoded = hmiPeer("read", written);
        ASSERT_EQ(kind.second.size(), golden.size()) << kind.first;
        ASSERT_EQ(kind.second.size(), decoded.size()) << kind.first;
        for (size_t n = 0; n < kind.second.size(); ++n) {
            const RecordCase& c = cases[kind.second[n]];
            EXPECT_EQ(golden[n], written[n + 1]) << c.literal;
            if (c.bytes) {
                EXPECT_EQ(c.bytes, written[n + 1]) << c.literal;
            }
            EXPECT_EQ(decoded[n], c.readBack(bytes[n])) << c.literal;
        }
    }
}

}}
