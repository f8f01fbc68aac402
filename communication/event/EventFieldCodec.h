// The wire rules of event fields: how each field type of a template event is
// written to and read from an RpcBuffer. No type tags go on the wire; writer
// and reader agree on the template's field list alone.
//
//   integers of 32 bits or less, enums  one storeInt, widened (zero-extended
//                                       when unsigned), truncated on reading
//   bool                                one storeInt of 0 or 1; non-zero reads true
//   64-bit integers                     one storeInt64
//   float                               the buffer's float store
//   std::string                         one storeString (up to the first zero)
//   SmartPtr<T>                         storeChar 1 then the pointee, or storeChar 0
//   std::vector<T>                      storeInt count, then every element
//   record                              its own serialize/deserialize members, or
//                                       its own RpcBuffer << and >> operators
//
// Counts read from the wire are checked against the bytes left before any room
// is reserved: a count that cannot fit sets the buffer's error flag and leaves
// the vector empty. Under a DecodeBudget every vector's room, long string and
// shared value is charged before it is built; a charge that does not fit sets
// the error flag likewise.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/ipc/RpcBuffer.h"
#include "common/types/SmartPtr.h"
#include "communication/event/DecodeBudget.h"

namespace qrn { namespace communication { namespace event {

namespace codec {

using common::ipc::RpcBuffer;

template <class T>
struct AlwaysFalse : std::false_type {};

template <class T, class = void>
struct HasMemberCodec : std::false_type {};
template <class T>
struct HasMemberCodec<T, std::void_t<
    decltype(std::declval<const T&>().serialize(std::declval<RpcBuffer&>())),
    decltype(std::declval<T&>().deserialize(std::declval<RpcBuffer&>()))>> : std::true_type {};

template <class T, class = void>
struct HasOperatorCodec : std::false_type {};
template <class T>
struct HasOperatorCodec<T, std::void_t<
    decltype(std::declval<RpcBuffer&>() << std::declval<const T&>()),
    decltype(std::declval<RpcBuffer&>() >> std::declval<T&>())>> : std::true_type {};

// An enumeration that brings its own RpcBuffer operators is written by them.
template <class T>
constexpr bool isPlainEnum = std::is_enum<T>::value && !HasOperatorCodec<T>::value;

template <class T>
constexpr bool isRecord = (std::is_class<T>::value || std::is_enum<T>::value) && !isPlainEnum<T>;

// The integer type that carries T on the wire rules for integers.
template <class T, bool = std::is_enum<T>::value>
struct IntegerOf { using type = T; };
template <class T>
struct IntegerOf<T, true> { using type = std::underlying_type_t<T>; };

}

// Scalars and records.
template <class T, class Enable = void>
struct FieldCodec {
    using Int = typename codec::IntegerOf<T>::type;
    static constexpr bool c_Bool = std::is_same<T, bool>::value;
    static constexpr bool c_Int32 = !c_Bool && (std::is_integral<T>::value || codec::isPlainEnum<T>) && sizeof(T) <= 4;
    static constexpr bool c_Int64 = !c_Bool && (std::is_integral<T>::value || codec::isPlainEnum<T>) && sizeof(T) == 8;
    static constexpr bool c_Float = std::is_same<T, float>::value;
    static constexpr bool c_Record = codec::isRecord<T>;

    static_assert(c_Bool || c_Int32 || c_Int64 || c_Float || c_Record,
                  "event field type has no wire rule");
    static_assert(!c_Record || codec::HasMemberCodec<T>::value || codec::HasOperatorCodec<T>::value,
                  "record field needs serialize/deserialize members or RpcBuffer << and >> operators");

    // Fewest bytes one value occupies on the wire; bounds counts read back.
    // A record is taken to write at least one byte.
    static constexpr uint32_t c_MinWireSize = c_Int64 ? 8 : (c_Record ? 1 : 4);

    static void write(codec::RpcBuffer& b, const T& v)
    {
        if constexpr (c_Bool) {
            b.storeInt(v ? 1 : 0);
        } else if constexpr (c_Int32) {
            Int i = static_cast<Int>(v);
            b.storeInt(std::is_signed<Int>::value ? static_cast<int32_t>(i)
                                                  : static_cast<int32_t>(static_cast<uint32_t>(i)));
        } else if constexpr (c_Int64) {
            b.storeInt64(static_cast<int64_t>(static_cast<Int>(v)));
        } else if constexpr (c_Float) {
            b << v;
        } else if constexpr (codec::HasMemberCodec<T>::value) {
            v.serialize(b);
        } else {
            b << v;
        }
    }

    static void read(codec::RpcBuffer& b, T& v)
    {
        if constexpr (c_Bool) {
            v = b.getInt() != 0;
        } else if constexpr (c_Int32) {
            v = static_cast<T>(static_cast<Int>(static_cast<uint32_t>(b.getInt())));
        } else if constexpr (c_Int64) {
            v = static_cast<T>(static_cast<Int>(b.getInt64()));
        } else if constexpr (c_Float) {
            b >> v;
        } else if constexpr (codec::HasMemberCodec<T>::value) {
            v.deserialize(b);
        } else {
            b >> v;
        }
    }
};

template <>
struct FieldCodec<std::string> {
    static constexpr uint32_t c_MinWireSize = 1;
    static void write(codec::RpcBuffer& b, const std::string& v) { b.storeString(v); }
    // A text that outgrows the string's own room takes a heap block.
    static void read(codec::RpcBuffer& b, std::string& v)
    {
        v = b.getString();
        if (v.capacity() > std::string().capacity() && !DecodeBudget::charge(v.capacity() + 1, 1)) {
            v.clear();
            b.setError();
        }
    }
};

template <class T>
struct FieldCodec<common::types::SmartPtr<T>> {
    static constexpr uint32_t c_MinWireSize = 1;

    static void write(codec::RpcBuffer& b, const common::types::SmartPtr<T>& v)
    {
        if (v.isNull()) {
            b.storeChar(0);
            return;
        }
        b.storeChar(1);
        FieldCodec<T>::write(b, *v);
    }

    // The field always gets a fresh value (or none); its old pointee loses
    // one reference.
    static void read(codec::RpcBuffer& b, common::types::SmartPtr<T>& v)
    {
        if (b.getChar() == 0) {
            v.reset();
            return;
        }
        // The value and the pointer's control block.
        if (!DecodeBudget::charge(sizeof(T) + sizeof(common::types::detail::SmartPtrBlockOf<T>), 2)) {
            v.reset();
            b.setError();
            return;
        }
        common::types::SmartPtr<T> fresh(new T());
        FieldCodec<T>::read(b, *fresh);
        v = fresh;
    }
};

template <class T, class A>
struct FieldCodec<std::vector<T, A>> {
    static constexpr uint32_t c_MinWireSize = 4;

    static void write(codec::RpcBuffer& b, const std::vector<T, A>& v)
    {
        b.storeInt(static_cast<int32_t>(static_cast<uint32_t>(v.size())));
        for (typename std::vector<T, A>::const_reference e : v) {
            FieldCodec<T>::write(b, e);
        }
    }

    static void read(codec::RpcBuffer& b, std::vector<T, A>& v)
    {
        v.clear();
        uint32_t count = static_cast<uint32_t>(b.getInt());
        if (b.hasError()) {
            return;
        }
        if (static_cast<uint64_t>(count) * FieldCodec<T>::c_MinWireSize > b.getRemaining() ||
            (count != 0 && !DecodeBudget::charge(static_cast<size_t>(count) * sizeof(T), 1))) {
            b.setError();
            return;
        }
        v.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            T e{};
            FieldCodec<T>::read(b, e);
            if (b.hasError()) {
                v.clear();
                return;
            }
            v.push_back(std::move(e));
        }
    }
};

}}}
