/*
 * Pins down how templated events turn their fields into bytes and back. Most cases wrap one value
 * in a one-field event and compare the result with bytes built by hand, or feed such bytes in and
 * check the value. The stream operators carry fields only; the id is added by the registry's
 * serialize and taken off again by readEvent, so tests that mix the two ways must account for it.
 * Other cases cover sharing of pointees, input that is cut short or lies about its counts, and the
 * limit a decode budget sets on memory.
 */
#include "communication/event/QrnTemplateEvent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/types/SmartPtr.h"
#include "communication/QrnEventSerializer.h"
#include "tests/communication/event/WireBytes.h"

namespace qrn { namespace communication { namespace event {
namespace {

using common::ipc::RpcBuffer;
using common::types::SmartPtr;
using test::WireBytes;
using test::bufferOf;
using test::bytesOf;

// A record with its own serialize/deserialize members.
struct Track {
    int32_t number = 0;
    std::string title;
    // Must keep the same field order as deserialize, since nothing in the bytes names or separates
    // the fields: Track{7, "t"} is the integer 7 and then the text.
    void serialize(RpcBuffer& b) const
    {
        b.storeInt(number);
        b.storeString(title);
    }
    void deserialize(RpcBuffer& b)
    {
        number = b.getInt();
        title = b.getString();
    }
    // Needed by the EXPECT_EQ checks on tracks and by expectSameValue, which compares with ==.
    bool operator==(const Track& o) const { return number == o.number && title == o.title; }
};

// A record and an enumeration that bring RpcBuffer operators instead.
struct Coding {
    uint8_t bytes[3] = {0, 0, 0};
    bool valid = false;
};
RpcBuffer& operator<<(RpcBuffer& b, const Coding& c)
{
    // The three bytes go out with no length in front, so the reader has to ask for exactly three
    // as well.
    b.storeBlob(c.bytes, 3);
    b.storeChar(c.valid ? 1 : 0);
    return b;
}
RpcBuffer& operator>>(RpcBuffer& b, Coding& c)
{
    b.getBlob(c.bytes, 3);
    // Any non-zero char counts as valid; a later case reads a 2 as true.
    c.valid = b.getChar() != 0;
    return b;
}

enum class ErrorState { ok = 1, error = 3 };
RpcBuffer& operator<<(RpcBuffer& b, const ErrorState& s)
{
    // Takes one byte on the wire, where an enumeration without operators of its own is written as
    // a four-byte integer.
    b.storeChar(static_cast<char>(s));
    return b;
}
RpcBuffer& operator>>(RpcBuffer& b, ErrorState& s)
{
    s = static_cast<ErrorState>(b.getChar());
    return b;
}

// These two have no operators and so fall under the integer rule. Their values sit at the edge of
// the underlying type: 65535 must be widened with zeros and -1 with its sign.
enum Wide : uint16_t { wideMax = 0xFFFF };
enum class Small : int8_t { minusOne = -1 };

// Field bytes of a one-field event holding `value` (the id is not written).
template <class T>
std::vector<uint8_t> fieldBytes(const T& value)
{
    RpcBuffer b;
    b << QrnTemplateEvent1<T>(1, value);
    return bytesOf(b);
}

// Reads one field from hand-made bytes and also demands that no error is set and nothing is left
// over, so a type that consumes too few bytes fails even if its value looks right.
template <class T>
T readField(const WireBytes& wire)
{
    RpcBuffer b = bufferOf(wire.bytes());
    QrnTemplateEvent1<T> e(1);
    b >> e;
    EXPECT_FALSE(b.hasError());
    EXPECT_EQ(b.getRemaining(), 0u);
    return e.getData1();
}

TEST(QrnTemplateEventTest, ScalarsAreWidenedToOneIntegerAndTruncatedBack)
{
    EXPECT_EQ(fieldBytes<uint16_t>(65535), WireBytes().i32(65535).bytes());
    // Signed types are extended by their sign and unsigned ones by zeros: -1 becomes 0xFFFFFFFF
    // and -32768 becomes 0xFFFF8000, while 65535 stays 0x0000FFFF.
    EXPECT_EQ(fieldBytes<int8_t>(-1), WireBytes().i32(0xFFFFFFFF).bytes());
    EXPECT_EQ(fieldBytes<uint8_t>(255), WireBytes().i32(255).bytes());
    EXPECT_EQ(fieldBytes<int16_t>(-32768), WireBytes().i32(0xFFFF8000).bytes());
    EXPECT_EQ(fieldBytes<uint32_t>(0xFFFFFFFF), WireBytes().i32(0xFFFFFFFF).bytes());
    EXPECT_EQ(fieldBytes<char>('A'), WireBytes().i32(65).bytes());
    EXPECT_EQ(fieldBytes<Wide>(wideMax), WireBytes().i32(65535).bytes());
    EXPECT_EQ(fieldBytes<Small>(Small::minusOne), WireBytes().i32(0xFFFFFFFF).bytes());
    EXPECT_EQ(fieldBytes<bool>(true), WireBytes().i32(1).bytes());
    EXPECT_EQ(fieldBytes<bool>(false), WireBytes().i32(0).bytes());

    EXPECT_EQ(readField<uint16_t>(WireBytes().i32(65535)), 65535);
    EXPECT_EQ(readField<int8_t>(WireBytes().i32(0xFFFFFFFF)), -1);
    // Reading keeps the low bits and reports no error for the rest: 0x12345 loses its top digit
    // and becomes 0x2345, and 0x1FF keeps 0xFF, which is -1 as int8_t.
    EXPECT_EQ(readField<uint16_t>(WireBytes().i32(0x12345)), 0x2345);
    EXPECT_EQ(readField<int8_t>(WireBytes().i32(0x1FF)), -1);
    EXPECT_EQ(readField<uint32_t>(WireBytes().i32(0xFFFFFFFF)), 0xFFFFFFFFu);
    EXPECT_EQ(readField<Wide>(WireBytes().i32(65535)), wideMax);
    EXPECT_EQ(readField<Small>(WireBytes().i32(0xFFFFFFFF)), Small::minusOne);
}

TEST(QrnTemplateEventTest, BoolReadsTrueFromAnyNonZeroInteger)
{
    // 0x80000000 is the telling case: its low byte is zero and it is negative as a signed number,
    // so neither cutting it to a byte nor testing for greater than zero would give true.
    const struct { uint32_t wire; bool expected; } cases[] = {
        {0, false}, {1, true}, {2, true}, {0xFFFFFFFF, true}, {0x80000000, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readField<bool>(WireBytes().i32(c.wire)), c.expected) << c.wire;
    }
}

TEST(QrnTemplateEventTest, WideIntegersFloatsAndOwnCodecs)
{
    // Eight different bytes, so that a swap of the two halves or of the byte order cannot go
    // unnoticed.
    EXPECT_EQ(fieldBytes<uint64_t>(0x0102030405060708ull), WireBytes().i64(0x0102030405060708ull).bytes());
    EXPECT_EQ(fieldBytes<int64_t>(-2), WireBytes().i64(0xFFFFFFFFFFFFFFFEull).bytes());
    EXPECT_EQ(readField<int64_t>(WireBytes().i64(0xFFFFFFFFFFFFFFFEull)), -2);
    // A float travels as its IEEE 754 bit pattern, not converted to an integer: 1.5 is 0x3FC00000
    // and -2.5 is 0xC0200000.
    EXPECT_EQ(fieldBytes<float>(1.5f), WireBytes().i32(0x3FC00000).bytes());
    EXPECT_EQ(readField<float>(WireBytes().i32(0xC0200000)), -2.5f);

    // Types with their own operators are written by them, not by the integer rule.
    EXPECT_EQ(fieldBytes<ErrorState>(ErrorState::error), WireBytes().ch(3).bytes());
    EXPECT_EQ(readField<ErrorState>(WireBytes().ch(1)), ErrorState::ok);
    Coding coding;
    coding.bytes[0] = 0xAA;
    coding.bytes[2] = 0x01;
    coding.valid = true;
    EXPECT_EQ(fieldBytes<Coding>(coding), WireBytes().ch(0xAA).ch(0).ch(1).ch(1).bytes());
    Coding back = readField<Coding>(WireBytes().ch(1).ch(2).ch(3).ch(2));
    EXPECT_EQ(back.bytes[1], 2);
    EXPECT_TRUE(back.valid);
    EXPECT_EQ(fieldBytes<Track>(Track{7, "t"}), WireBytes().i32(7).str("t").bytes());
}

TEST(QrnTemplateEventTest, StringIsWrittenUpToItsFirstZeroByte)
{
    // The explicit length of 5 keeps the zero byte inside the string; without it the constructor
    // itself would stop after "ab" and the test would prove nothing. The "cd" behind the zero is
    // not written.
    EXPECT_EQ(fieldBytes<std::string>(std::string("ab\0cd", 5)), WireBytes().str("ab").bytes());
    EXPECT_EQ(fieldBytes<std::string>(""), WireBytes().str("").bytes());
    EXPECT_EQ(readField<std::string>(WireBytes().str("x y")), "x y");
}

TEST(QrnTemplateEventTest, VectorsWriteCountThenElements)
{
    // Elements follow the same rules as single fields, so each uint8_t takes four bytes here and
    // the whole field 12, count included.
    EXPECT_EQ(fieldBytes<std::vector<uint8_t>>({0x10, 0xFF}), WireBytes().i32(2).i32(0x10).i32(0xFF).bytes());
    EXPECT_EQ(fieldBytes<std::vector<bool>>({true, false}), WireBytes().i32(2).i32(1).i32(0).bytes());
    EXPECT_EQ(fieldBytes<std::vector<std::string>>({"a", "bc"}), WireBytes().i32(2).str("a").str("bc").bytes());
    EXPECT_EQ(fieldBytes<std::vector<uint32_t>>({}), WireBytes().i32(0).bytes());
    // Truncation applies to each element too: 0x1FE is read as 0xFE.
    EXPECT_EQ(readField<std::vector<uint8_t>>(WireBytes().i32(2).i32(0xFF).i32(0x1FE)),
              (std::vector<uint8_t>{0xFF, 0xFE}));

    // A count of 0 empties a vector that held elements.
    QrnTemplateEvent1<std::vector<uint32_t>> e(1, {1, 2, 3});
    RpcBuffer b = bufferOf(WireBytes().i32(0).bytes());
    b >> e;
    EXPECT_TRUE(e.getData1().empty());
    EXPECT_FALSE(b.hasError());
}

TEST(QrnTemplateEventTest, NullSmartPtrIsOneZeroCharAndReadingItDropsTheOldValue)
{
    EXPECT_EQ(fieldBytes<SmartPtr<std::string>>(SmartPtr<std::string>()), WireBytes().ch(0).bytes());
    EXPECT_EQ(fieldBytes<SmartPtr<std::string>>(SmartPtr<std::string>(new std::string("hi"))),
              WireBytes().ch(1).str("hi").bytes());

    SmartPtr<std::string> outside(new std::string("old"));
    QrnTemplateEvent1<SmartPtr<std::string>> e(1, outside);
    // The two owners are outside and the event's field, which shares the string instead of copying
    // it.
    EXPECT_EQ(outside.getRefCount(), 2);
    RpcBuffer b = bufferOf(WireBytes().ch(0).bytes());
    b >> e;
    EXPECT_TRUE(e.getData1().isNull());
    EXPECT_EQ(outside.getRefCount(), 1);

    // Any non-zero presence char gives a fresh value with its own count.
    e.getData1() = outside;
    // The field shares the string with outside again at this point. Reading has to build a new
    // string and let go of the old one; writing into the shared one would change outside as well.
    RpcBuffer present = bufferOf(WireBytes().ch(7).str("new").bytes());
    present >> e;
    ASSERT_FALSE(e.getData1().isNull());
    EXPECT_EQ(*e.getData1(), "new");
    EXPECT_EQ(e.getData1().getRefCount(), 1);
    EXPECT_EQ(outside.getRefCount(), 1);
    EXPECT_EQ(*outside, "old");
}

TEST(QrnTemplateEventTest, ConstructorWithIdAloneDefaultsEveryField)
{
    // The integer has to be value-initialized by this constructor; left uninitialized it would
    // hold an indeterminate value instead of 0.
    QrnTemplateEvent4<int32_t, std::string, SmartPtr<int32_t>, std::vector<Track>> e(0x99);
    EXPECT_EQ(e.getEventId(), 0x99u);
    EXPECT_EQ(e.getData1(), 0);
    EXPECT_TRUE(e.getData2().empty());
    EXPECT_TRUE(e.getData3().isNull());
    EXPECT_TRUE(e.getData4().empty());
}

TEST(QrnTemplateEventTest, CloneSharesSmartPtrPointeesAndCopiesTheRest)
{
    SmartPtr<std::vector<uint8_t>> body(new std::vector<uint8_t>{1, 2});
    QrnTemplateEvent3<SmartPtr<std::vector<uint8_t>>, std::vector<uint32_t>, std::string> e(0x08FF0573, body, {5}, "s");
    EXPECT_EQ(body.getRefCount(), 2);

    QrnEventPtr copy = e.clone();
    // The cast succeeds only if clone keeps the full event type behind the base pointer.
    auto* c = dynamic_cast<decltype(e)*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getEventId(), 0x08FF0573u);
    // The three owners are body, the event and its clone.
    EXPECT_EQ(body.getRefCount(), 3);
    EXPECT_EQ(c->getData1().get(), body.get());

    // A change made through the original's pointer shows in the clone, because both point to one
    // vector. The plain vector and the string changed below are separate copies and keep their old
    // values in the clone.
    e.getData1()->push_back(3);
    EXPECT_EQ(c->getData1()->size(), 3u);
    e.getData2().push_back(6);
    e.getData3() = "changed";
    EXPECT_EQ(c->getData2(), std::vector<uint32_t>{5});
    EXPECT_EQ(c->getData3(), "s");

    copy.reset();
    EXPECT_EQ(body.getRefCount(), 2);
}

TEST(QrnTemplateEventTest, BaseEventHasNoFieldsAndClonesItsId)
{
    QrnEvent base(0x42);
    RpcBuffer b;
    QrnEventSerializer::getInstance()->serialize(b, base);
    // An event without fields is just its four id bytes.
    EXPECT_EQ(bytesOf(b), WireBytes().i32(0x42).bytes());
    QrnEventPtr copy = base.clone();
    EXPECT_EQ(copy->getEventId(), 0x42u);
}

TEST(QrnTemplateEventTest, StreamOperatorsLeaveTheIdAlone)
{
    QrnTemplateEvent1<uint32_t> e(0x11223344, 9);
    RpcBuffer b;
    b << e;
    EXPECT_EQ(bytesOf(b), WireBytes().i32(9).bytes());
    QrnTemplateEvent1<uint32_t> other(0x55);
    // The buffer holds only the 9, so the id 0x55 given at construction has to survive the read.
    b >> other;
    EXPECT_EQ(other.getEventId(), 0x55u);
    EXPECT_EQ(other.getData1(), 9u);
}

// The three administrative events of the communication manager, byte for byte.
TEST(QrnTemplateEventTest, AdministrativeEventsHaveTheirByteForm)
{
    QrnEventSerializer* registry = QrnEventSerializer::getInstance();

    RpcBuffer name;
    registry->serialize(name, QrnTemplateEvent1<std::string>(0x00000101, "MEDIA"));
    EXPECT_EQ(bytesOf(name), WireBytes().i32(0x101).str("MEDIA").bytes());

    typedef QrnTemplateEvent2<std::string, std::vector<uint32_t>> Subscription;
    RpcBuffer sub;
    registry->serialize(sub, Subscription(0x00000102, "MEDIA", {0x07040015, 0x08FF0573, 0xFFFFFFFF}));
    const WireBytes subWire = WireBytes().i32(0x102).str("MEDIA").i32(3).i32(0x07040015).i32(0x08FF0573).i32(0xFFFFFFFF);
    EXPECT_EQ(bytesOf(sub), subWire.bytes());

    // Reading empties the old list before appending.
    Subscription back(static_cast<uint32_t>(sub.getInt()));
    back.getData2() = {1, 2, 3, 4, 5};
    // The id was taken off with getInt beforehand, because >> expects the fields alone; left in
    // place, its bytes would be read as the start of the text.
    sub >> back;
    EXPECT_EQ(back.getData1(), "MEDIA");
    EXPECT_EQ(back.getData2(), (std::vector<uint32_t>{0x07040015, 0x08FF0573, 0xFFFFFFFF}));

    RpcBuffer request;
    registry->serialize(request, QrnTemplateEvent2<uint32_t, std::string>(0x00000105, 0x80000001, "qrn.media"));
    EXPECT_EQ(bytesOf(request), WireBytes().i32(0x105).i32(0x80000001).str("qrn.media").bytes());
}

TEST(QrnTemplateEventTest, SmartPtrToVectorOfSmartPtrToRecordHasItsByteForm)
{
    typedef std::vector<SmartPtr<Track>> Tracks;
    typedef QrnTemplateEvent2<SmartPtr<Tracks>, uint8_t> TracksEvent;
    // The null in the middle checks that absence is marked per element; the third track adds a
    // negative number and an empty title.
    SmartPtr<Tracks> tracks(new Tracks{SmartPtr<Track>(new Track{1, "a"}), SmartPtr<Track>(),
                                       SmartPtr<Track>(new Track{-2, ""})});
    RpcBuffer b;
    QrnEventSerializer::getInstance()->serialize(b, TracksEvent(0x0A0B0C0D, tracks, 0x80));
    // In order: the id, the presence char of the outer pointer, the count 3, then one presence
    // char per element, followed by the track only where it is 1. The last field, 0x80, is widened
    // with zeros to 0x00000080.
    const WireBytes wire = WireBytes()
        .i32(0x0A0B0C0D)
        .ch(1).i32(3)
        .ch(1).i32(1).str("a")
        .ch(0)
        .ch(1).i32(0xFFFFFFFE).str("")
        .i32(0x80);
    EXPECT_EQ(bytesOf(b), wire.bytes());

    RpcBuffer in = bufferOf(wire.bytes());
    // readEvent takes the id from the front of the buffer itself, so the buffer is passed in
    // unread.
    QrnEventPtr event = readEvent<TracksEvent>(in);
    EXPECT_FALSE(in.hasError());
    EXPECT_EQ(in.getRemaining(), 0u);
    auto& e = dynamic_cast<TracksEvent&>(*event);
    EXPECT_EQ(e.getEventId(), 0x0A0B0C0Du);
    ASSERT_FALSE(e.getData1().isNull());
    const Tracks& got = *e.getData1();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(*got[0], (Track{1, "a"}));
    EXPECT_TRUE(got[1].isNull());
    EXPECT_EQ(*got[2], (Track{-2, ""}));
    EXPECT_EQ(e.getData2(), 0x80);

    // A null list is a single zero char without a count, so the whole event is that char and the
    // integer 0.
    RpcBuffer absent;
    absent << TracksEvent(1);
    EXPECT_EQ(bytesOf(absent), WireBytes().ch(0).i32(0).bytes());
}

// Counts that cannot fit the bytes left are refused before anything is
// reserved; the buffer's error flag tells the reader.
TEST(QrnTemplateEventTest, MalformedInputSetsTheErrorFlagWithoutLargeAllocations)
{
    struct Case {
        const char* what;
        WireBytes wire;
    };
    // With four bytes per element, the first case has 8 bytes for 2147483647 elements and the
    // second 8 where 12 are needed. 0xFFFFFFFF is -1 or a huge count, depending on signedness, and
    // must fail either way. The last has only two bytes, too few for the count itself.
    const Case vectorCases[] = {
        {"huge count", WireBytes().i32(0x7FFFFFFF).i32(1).i32(2)},
        {"count beyond data", WireBytes().i32(3).i32(1).i32(2)},
        {"negative count", WireBytes().i32(0xFFFFFFFF).i32(1)},
        {"no count", WireBytes().ch(1).ch(2)},
    };
    for (const auto& c : vectorCases) {
        QrnTemplateEvent1<std::vector<uint32_t>> e(1);
        RpcBuffer b = bufferOf(c.wire.bytes());
        b >> e;
        EXPECT_TRUE(b.hasError()) << c.what;
        EXPECT_TRUE(e.getData1().empty()) << c.what;
        // An empty vector could also be one that was reserved and then cleared; zero capacity
        // shows that no room was taken at all.
        EXPECT_EQ(e.getData1().capacity(), 0u) << c.what;
    }

    // Each element needs at least its own minimal size: 5 presence chars do not
    // fit in 4 bytes, 2 wide integers not in 12.
    QrnTemplateEvent1<std::vector<SmartPtr<int32_t>>> ptrs(1);
    RpcBuffer b1 = bufferOf(WireBytes().i32(5).ch(0).ch(0).ch(0).ch(0).bytes());
    b1 >> ptrs;
    EXPECT_TRUE(b1.hasError());
    EXPECT_EQ(ptrs.getData1().capacity(), 0u);
    QrnTemplateEvent1<std::vector<int64_t>> wide(1);
    RpcBuffer b2 = bufferOf(WireBytes().i32(2).i64(1).i32(0).bytes());
    b2 >> wide;
    EXPECT_TRUE(b2.hasError());
    EXPECT_TRUE(wide.getData1().empty());

    // An element that fails to read leaves the vector empty, not half filled.
    QrnTemplateEvent1<std::vector<std::string>> texts(1, {"keep"});
    // The count of 2 is plausible for the six bytes left, so this gets past the count check and
    // fails only at the second text, which lacks its closing zero.
    RpcBuffer b3 = bufferOf(WireBytes().i32(2).str("one").ch('t').ch('w').bytes());
    b3 >> texts;
    EXPECT_TRUE(b3.hasError());
    EXPECT_TRUE(texts.getData1().empty());

    QrnTemplateEvent2<std::string, uint32_t> unterminated(1);
    RpcBuffer b4 = bufferOf(WireBytes().ch('a').ch('b').bytes());
    b4 >> unterminated;
    EXPECT_TRUE(b4.hasError());
    // A text without a closing zero yields an empty string, not the "ab" read so far, and the
    // field after it ends up as 0.
    EXPECT_EQ(unterminated.getData1(), "");
    EXPECT_EQ(unterminated.getData2(), 0u);
}

// Events of one to ten fields travel through the registry's write and a
// deserializer's read unchanged.
typedef std::tuple<uint32_t, std::string, int16_t, bool, int64_t, SmartPtr<std::string>,
                   std::vector<uint32_t>, float, uint8_t, Track> AllFields;

// Each call creates a new "six", so no pointee is shared between calls. The values lean on the
// edges: a set top bit, negative numbers, one beyond 32 bits, and 8.5, which a float holds exactly
// and which can therefore be compared with ==.
AllFields sampleValues()
{
    return AllFields(0xDEADBEEF, "two", -3, true, -5000000000000LL, SmartPtr<std::string>(new std::string("six")),
                     std::vector<uint32_t>{7, 77}, 8.5f, 255, Track{10, "ten"});
}

template <class T>
void expectSameValue(const T& sent, const T& got)
{
    EXPECT_TRUE(sent == got);
}

// Chosen over the template for this pointer type. The decoded string must be a different object
// with equal text, so comparing the pointers would be the wrong test.
void expectSameValue(const SmartPtr<std::string>& sent, const SmartPtr<std::string>& got)
{
    ASSERT_FALSE(got.isNull());
    EXPECT_NE(got.get(), sent.get());
    EXPECT_EQ(*got, *sent);
}

// The index pack picks the leading types and values of AllFields: a sequence of 3 builds an event
// of uint32_t, std::string and int16_t with id 0x07000003. Tuple positions count from 0 but
// getData counts from 1, hence the I + 1 in the comparison.
template <size_t... I>
void roundTrip(std::index_sequence<I...>)
{
    typedef QrnTemplateEvent<std::tuple_element_t<I, AllFields>...> Event;
    const AllFields values = sampleValues();
    const uint32_t id = 0x07000000 + sizeof...(I);
    Event sent(id, std::get<I>(values)...);
    RpcBuffer b;
    QrnEventSerializer::getInstance()->serialize(b, sent);

    QrnEventPtr event = readEvent<Event>(b);
    // Adds the field count to any failure message below, as all ten instantiations share these
    // lines.
    SCOPED_TRACE(sizeof...(I));
    EXPECT_FALSE(b.hasError());
    EXPECT_EQ(b.getRemaining(), 0u);
    auto* got = dynamic_cast<Event*>(event.get());
    // Has to stop the function on a null pointer, because the lines after it dereference got.
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->getEventId(), id);
    (expectSameValue(std::get<I>(values), got->template getData<I + 1>()), ...);
}

// Under a decode budget the room of vectors, shared values and long texts is
// charged before it is built: a list that fits its bytes but not the budget
// sets the error flag and is cut; the same bytes decode whole without a
// budget, and an inner budget leaves the outer one untouched.
TEST(QrnTemplateEventTest, ADecodeBudgetBoundsWhatTheFieldsBuild)
{
    using Texts = SmartPtr<std::vector<SmartPtr<std::string>>>;
    WireBytes wire;
    // The list's presence char and count are followed by 1000 present but empty texts of two bytes
    // each, 2005 bytes in all. Small input thus asks for a thousand separately allocated strings.
    wire.ch(1).i32(1000);
    for (int i = 0; i < 1000; ++i) {
        wire.ch(1).ch(0);
    }
    {
        QrnTemplateEvent1<Texts> e(1);
        RpcBuffer b = bufferOf(wire.bytes());
        b >> e;
        EXPECT_FALSE(b.hasError());
        EXPECT_EQ(1000u, e.getData1()->size());
    }
    {
        DecodeBudget outer(1000 * 1000);
        {
            // A budget takes effect by being alive: neither the buffer nor the event is told about
            // it, so it must be created before the read. Here it allows 8 * 2005 = 16040 bytes,
            // about 16 per element, which is less than a std::string object alone takes in the
            // common standard libraries.
            DecodeBudget budget(8 * wire.bytes().size());
            QrnTemplateEvent1<Texts> e(1);
            RpcBuffer b = bufferOf(wire.bytes());
            b >> e;
            EXPECT_TRUE(b.hasError());
            // The error flag alone could also mean malformed bytes; this shows that the budget was
            // the cause.
            EXPECT_TRUE(budget.isExceeded());
        }
        EXPECT_FALSE(outer.isExceeded());
        // A long text is charged with its heap block; a short one lives in
        // the string itself.
        for (size_t length : {60, 200}) {
            // Leaves 100 bytes beyond one string object and one block's overhead. The 60-character
            // text fits into that and the 200-character one does not, hence the expectation length
            // > 100.
            DecodeBudget small(sizeof(std::string) + DecodeBudget::c_BlockOverhead + 100);
            QrnTemplateEvent2<std::vector<std::string>, std::string> e(1);
            RpcBuffer b = bufferOf(WireBytes().i32(1).str("short").str(std::string(length, 'x')).bytes());
            b >> e;
            EXPECT_EQ(length > 100, b.hasError()) << length;
            EXPECT_EQ(length > 100, small.isExceeded()) << length;
        }
        EXPECT_FALSE(outer.isExceeded());
    }
}

TEST(QrnTemplateEventTest, EventsOfOneToTenFieldsRoundTrip)
{
    // The number of fields is a template argument, so each count needs its own call; a run-time
    // loop could not supply it.
    roundTrip(std::make_index_sequence<1>());
    roundTrip(std::make_index_sequence<2>());
    roundTrip(std::make_index_sequence<3>());
    roundTrip(std::make_index_sequence<4>());
    roundTrip(std::make_index_sequence<5>());
    roundTrip(std::make_index_sequence<6>());
    roundTrip(std::make_index_sequence<7>());
    roundTrip(std::make_index_sequence<8>());
    roundTrip(std::make_index_sequence<9>());
    roundTrip(std::make_index_sequence<10>());
}

TEST(QrnTemplateEventTest, NamedAccessorsReachEveryFieldOfTenFieldEvent)
{
    // The first 1 is the id; the fields hold 1 to 10, which add up to 55. Reading through the
    // const reference exercises the const accessors.
    QrnTemplateEvent10<int, int, int, int, int, int, int, int, int, int> e(1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
    const auto& c = e;
    EXPECT_EQ(c.getData1() + c.getData2() + c.getData3() + c.getData4() + c.getData5() + c.getData6() +
              c.getData7() + c.getData8() + c.getData9() + c.getData10(), 55);
    // The non-const accessor returns a reference, and the check after it shows that the named and
    // the indexed form reach the same field.
    e.getData10() = 100;
    EXPECT_EQ(c.getData<10>(), 100);
}

}
}}}
