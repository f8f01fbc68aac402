// The storage under one request or reply buffer of the picture IPC: an owned
// byte array with an RpcBuffer laid over the whole of it. It only grows
// (resize drops the old content); reset starts writing and reading from byte
// 0 again. The picture IPC provider keeps one for requests and one for
// replies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/ipc/RpcBuffer.h"
#include "common/props/Uncopyable.h"

namespace qrn { namespace hmi { namespace picserver { namespace ipc {

class IPCBuffer : private common::props::Uncopyable {
public:
    IPCBuffer() : m_Capacity(0) {}
    explicit IPCBuffer(int32_t capacity) : m_Capacity(0) { resize(capacity); }

    // Grows the array to n bytes when it is smaller (content dropped) and
    // lays the RpcBuffer over the whole array; false when n cannot be had.
    bool resize(int32_t n);
    // Nothing written, nothing read.
    void reset() { m_Rpc.init(m_Data.get(), static_cast<uint32_t>(m_Capacity)); }
    // After a receive of `length` bytes into the array: they are readable.
    void setReceived(uint32_t length);

    uint8_t* getData() { return m_Data.get(); }
    int32_t getCapacity() const { return m_Capacity; }
    uint32_t getSize() const { return m_Rpc.getSize(); }
    uint32_t getRemaining() const { return m_Rpc.getRemaining(); }
    uint32_t getReadSize() const { return m_Rpc.getPos(); }
    bool hasError() const { return m_Rpc.hasError(); }
    common::ipc::RpcBuffer& rpc() { return m_Rpc; }

    void storeInt(int32_t value) { m_Rpc.storeInt(value); }
    void storeInt64(int64_t value) { m_Rpc.storeInt64(value); }
    void storeChar(char value) { m_Rpc.storeChar(value); }
    void storeString(const char* text) { m_Rpc.storeString(text); }
    void storeBlob(const void* data, uint32_t length) { m_Rpc.storeBlob(data, length); }
    int32_t getInt() { return m_Rpc.getInt(); }
    int64_t getInt64() { return m_Rpc.getInt64(); }
    char getChar() { return m_Rpc.getChar(); }
    std::string getString() { return m_Rpc.getString(); }
    bool getBlob(void* data, uint32_t length) { return m_Rpc.getBlob(data, length); }
    int32_t peekInt() const { return m_Rpc.peekInt(); }

private:
    std::unique_ptr<uint8_t[]> m_Data;
    int32_t m_Capacity;
    common::ipc::RpcBuffer m_Rpc{nullptr, 0};
};

}}}}
