// Events with one to ten typed fields. QrnTemplateEvent1<T1> to
// QrnTemplateEvent10<T1, ..., T10> name the one variadic class below; fields
// are reached through getData1() to getDataN() and travel in template order by
// the wire rules of EventFieldCodec.h.
//
// A sender builds the event with its id and values; a deserializer builds it
// with its id alone (every field default: numbers zero, texts and vectors
// empty, SmartPtr null) and fills it with operator>>. A clone copies texts,
// vectors and records deeply and shares the pointees of SmartPtr fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>

#include "communication/event/EventFieldCodec.h"
#include "communication/event/QrnEvent.h"

namespace qrn { namespace communication { namespace event {

template <class... Ts>
class QrnTemplateEvent : public QrnEvent {
    static_assert(sizeof...(Ts) >= 1 && sizeof...(Ts) <= 10, "events carry one to ten fields");

public:
    static constexpr size_t c_FieldCount = sizeof...(Ts);
    // Type of field N, counted from 1 like getDataN.
    template <size_t N>
    using DataType = std::tuple_element_t<N - 1, std::tuple<Ts...>>;

    explicit QrnTemplateEvent(uint32_t eventId) : QrnEvent(eventId), m_Fields() {}
    QrnTemplateEvent(uint32_t eventId, const Ts&... values) : QrnEvent(eventId), m_Fields(values...) {}

    void serialize(common::ipc::RpcBuffer& buffer) const override
    {
        std::apply([&buffer](const Ts&... field) { (FieldCodec<Ts>::write(buffer, field), ...); }, m_Fields);
    }

    void deserialize(common::ipc::RpcBuffer& buffer) override
    {
        std::apply([&buffer](Ts&... field) { (FieldCodec<Ts>::read(buffer, field), ...); }, m_Fields);
    }

    QrnEventPtr clone() const override { return QrnEventPtr(new QrnTemplateEvent(*this)); }

    // Field N (1..count) for generic code; getDataN is the same.
    template <size_t N>
    auto& getData() { return field<N>(); }
    template <size_t N>
    const auto& getData() const { return field<N>(); }

    auto& getData1() { return field<1>(); }
    auto& getData2() { return field<2>(); }
    auto& getData3() { return field<3>(); }
    auto& getData4() { return field<4>(); }
    auto& getData5() { return field<5>(); }
    auto& getData6() { return field<6>(); }
    auto& getData7() { return field<7>(); }
    auto& getData8() { return field<8>(); }
    auto& getData9() { return field<9>(); }
    auto& getData10() { return field<10>(); }
    const auto& getData1() const { return field<1>(); }
    const auto& getData2() const { return field<2>(); }
    const auto& getData3() const { return field<3>(); }
    const auto& getData4() const { return field<4>(); }
    const auto& getData5() const { return field<5>(); }
    const auto& getData6() const { return field<6>(); }
    const auto& getData7() const { return field<7>(); }
    const auto& getData8() const { return field<8>(); }
    const auto& getData9() const { return field<9>(); }
    const auto& getData10() const { return field<10>(); }

private:
    template <size_t N>
    auto& field()
    {
        static_assert(N <= sizeof...(Ts), "the event has fewer fields");
        return std::get<N - 1>(m_Fields);
    }
    template <size_t N>
    const auto& field() const
    {
        static_assert(N <= sizeof...(Ts), "the event has fewer fields");
        return std::get<N - 1>(m_Fields);
    }

    std::tuple<Ts...> m_Fields;
};

template <class T1>
using QrnTemplateEvent1 = QrnTemplateEvent<T1>;
template <class T1, class T2>
using QrnTemplateEvent2 = QrnTemplateEvent<T1, T2>;
template <class T1, class T2, class T3>
using QrnTemplateEvent3 = QrnTemplateEvent<T1, T2, T3>;
template <class T1, class T2, class T3, class T4>
using QrnTemplateEvent4 = QrnTemplateEvent<T1, T2, T3, T4>;
template <class T1, class T2, class T3, class T4, class T5>
using QrnTemplateEvent5 = QrnTemplateEvent<T1, T2, T3, T4, T5>;
template <class T1, class T2, class T3, class T4, class T5, class T6>
using QrnTemplateEvent6 = QrnTemplateEvent<T1, T2, T3, T4, T5, T6>;
template <class T1, class T2, class T3, class T4, class T5, class T6, class T7>
using QrnTemplateEvent7 = QrnTemplateEvent<T1, T2, T3, T4, T5, T6, T7>;
template <class T1, class T2, class T3, class T4, class T5, class T6, class T7, class T8>
using QrnTemplateEvent8 = QrnTemplateEvent<T1, T2, T3, T4, T5, T6, T7, T8>;
template <class T1, class T2, class T3, class T4, class T5, class T6, class T7, class T8, class T9>
using QrnTemplateEvent9 = QrnTemplateEvent<T1, T2, T3, T4, T5, T6, T7, T8, T9>;
template <class T1, class T2, class T3, class T4, class T5, class T6, class T7, class T8, class T9, class T10>
using QrnTemplateEvent10 = QrnTemplateEvent<T1, T2, T3, T4, T5, T6, T7, T8, T9, T10>;

// Reads an event id and then the fields of event type E (constructed from the
// id alone): the body of most deserializers.
template <class E>
QrnEventPtr readEvent(common::ipc::RpcBuffer& buffer)
{
    QrnEventPtr event(new E(static_cast<uint32_t>(buffer.getInt())));
    buffer >> *event;
    return event;
}

}}}
